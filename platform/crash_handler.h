// Last words of a dying process: fault signals and std::terminate append a
// record with a short stack trace to a crash log.
//
// The log is UTF-16LE without a byte-order mark, lines ending in CR LF, so a
// log copied from any build of the program reads the same. Each line is one
// open(O_APPEND), write, close: whole lines stay intact when two threads die
// at once. Lines are formatted by hand in a fixed buffer; no heap, no stdio
// and no lock is touched after a crash, since the crash may have happened
// inside any of them.
//
// A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) is logged under the exception
// code the platform's native handler reports for it (0xC0000005 access
// violation, 0xC000001D illegal instruction, 0xC0000094 integer division by
// zero); the process then dies by the same signal with its default action.
// Faults of the main thread are handled on an alternate stack, so a stack
// overflow is logged too. std::terminate logs and aborts.
#pragma once

#include <filesystem>

namespace mml::platform {

// Installs the handlers once per process (later calls change nothing).
// log_file is fixed here; its missing folders are created when a line is
// written, so a crash before anything else made them is not lost.
void install_crash_handlers(const std::filesystem::path& log_file);

// The formatted lines, for the handlers and their tests. Each appends to the
// log installed above; before installation they do nothing.
void append_crash_log_line(const char16_t* line, unsigned length);
void append_crash_stack_trace();

// The file of the loaded module that holds address ("<unknown>" when none),
// written into out as UTF-8 with a terminating NUL, at most 259 characters.
void module_path_for_address(const void* address, char* out, unsigned capacity);

}  // namespace mml::platform
