// The C runtime's heap: one call, made once before a conversion starts, that
// keeps freed memory for reuse instead of handing it back to the system at
// every free. A conversion allocates and frees section text, rows and cells
// on many threads at once; returning the top of each thread's heap and then
// growing it again costs a system call and fresh page faults each time.
// A thin layer over mallopt.
#pragma once

namespace mml::platform {

// Idempotent; safe to call from any thread before the work starts.
void keep_freed_memory_for_reuse();

}  // namespace mml::platform
