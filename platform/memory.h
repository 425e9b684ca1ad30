// The C runtime's heap: one call, made once before a conversion starts, that
// keeps freed memory for reuse instead of handing it back to the system at
// every free. A conversion allocates and frees section text, rows and cells
// on many threads at once; returning the top of each thread's heap and then
// growing it again costs a system call and fresh page faults each time.
// A thin layer over mallopt and malloc_trim.
//
// What the heap keeps that way it gives back only when asked: the program
// asks once a task has ended and freed what it held.
#pragma once

namespace mml::platform {

// Idempotent; safe to call from any thread before the work starts.
void keep_freed_memory_for_reuse();

// Hands the free pages of every heap back to the system; any thread. Takes a
// few milliseconds after a large task, so callers keep it off the GUI thread.
void return_free_memory();

}  // namespace mml::platform
