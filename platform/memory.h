// The C runtime's heap: one call, made once before a conversion starts, that
// keeps freed memory for reuse instead of handing it back to the system at
// every free. A conversion allocates and frees section text, rows and cells
// on many threads at once; returning the top of each thread's heap and then
// growing it again costs a system call and fresh page faults each time.
// A layer over glibc's mallopt, malloc_trim and malloc_info.
//
// What the heap keeps that way it gives back only when asked: the program
// asks once a task has ended and freed what it held.
#pragma once

#include <cstdint>

namespace mml::platform {

// Idempotent; safe to call from any thread before the work starts.
void keep_freed_memory_for_reuse();

// Hands the free pages of every heap back to the system, the free top of each
// heap that ended threads used included; any thread. Starts a short-lived
// thread per such heap and takes a few milliseconds after a large task, so
// callers keep it off the GUI thread and call it once the task has ended:
// while it runs, every large free hands its heap's free top back. Never
// throws: what it cannot do (no memory, no thread) it leaves undone.
void return_free_memory() noexcept;

// The resident set of this process in bytes (VmRSS of /proc/self/status);
// -1 when it cannot be read. For the measurements of what the heap keeps.
std::int64_t resident_set_bytes();

}  // namespace mml::platform
