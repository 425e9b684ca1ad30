// Crash handlers over sigaction (SA_ONSTACK, SA_SIGINFO), backtrace(3) and
// dladdr(3). Everything the handlers need is prepared at installation: the
// log path, the program's own path and a first backtrace call, which loads
// the unwinder so that no library is loaded inside a handler.
#include "platform/crash_handler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace mml::platform {
namespace {

constexpr unsigned kLineChars = 512;
constexpr unsigned kModuleChars = 259;
constexpr int kFrames = 14;
constexpr std::size_t kAltStackBytes = 256 * 1024;

char g_log_path[4096];
char g_program_path[kModuleChars + 1];
const void* g_program_base = nullptr;  // load address of the executable
std::atomic<bool> g_installed{false};
// The main thread's alternate signal stack: static, so it lasts as long as
// the process and a leak check at exit does not count it as lost.
alignas(16) char g_alt_stack[kAltStackBytes];

// Creates every missing folder above the log file, one mkdir per level.
void create_log_folders() {
  char folder[sizeof g_log_path];
  std::memcpy(folder, g_log_path, sizeof folder);
  for (char* p = folder + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    ::mkdir(folder, 0700);
    *p = '/';
  }
}

struct LineBuilder {
  char16_t text[kLineChars];
  unsigned length = 0;

  void put(char16_t c) {
    if (length < kLineChars) text[length++] = c;
  }
  void ascii(const char* s) {
    while (*s != '\0') put(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
  }
  // UTF-8 to UTF-16 by hand; a malformed byte becomes U+FFFD.
  void utf8(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0) {
      std::uint32_t c = *p;
      int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
      if (extra < 0) {
        put(0xFFFD);
        ++p;
        continue;
      }
      c &= extra == 0 ? 0x7F : (0x3F >> extra);
      ++p;
      bool ok = true;
      for (int i = 0; i < extra; ++i) {
        if ((p[0] & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        c = (c << 6) | (*p++ & 0x3F);
      }
      if (!ok) {
        put(0xFFFD);
      } else if (c >= 0x10000) {
        c -= 0x10000;
        put(static_cast<char16_t>(0xD800 + (c >> 10)));
        put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
      } else {
        put(static_cast<char16_t>(c));
      }
    }
  }
  void hex(std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) put(u"0123456789ABCDEF"[(value >> shift) & 0xF]);
  }
  void decimal(unsigned value) {
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) put(static_cast<char16_t>(digits[--n]));
  }
  void module(const void* address) {
    char path[kModuleChars + 1];
    module_path_for_address(address, path, sizeof path);
    utf8(path);
  }
  void append() { append_crash_log_line(text, length); }
};

std::uint32_t exception_code(int signal_number) {
  switch (signal_number) {
    case SIGILL: return 0xC000001Du;
    case SIGFPE: return 0xC0000094u;
    default: return 0xC0000005u;  // SIGSEGV, SIGBUS
  }
}

const void* fault_address(const siginfo_t* info, const void* context) {
#if defined(__x86_64__)
  if (context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
  }
#elif defined(__aarch64__)
  if (context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
  }
#endif
  return info != nullptr ? info->si_addr : nullptr;
}

void on_fault(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const void* address = fault_address(info, context);
  LineBuilder head;
  head.ascii("=== SEH crash: code=0x");
  head.hex(exception_code(signal_number), 8);
  head.ascii(" addr=");
  head.hex(reinterpret_cast<std::uintptr_t>(address), 16);
  head.ascii(" module=");
  head.module(address);
  head.ascii("\r\n");
  head.append();
  append_crash_stack_trace();
  // Let the platform's default handling end the process: with the default
  // action restored, the re-raised signal is delivered when the handler
  // returns (a fault would also recur at the faulting instruction).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal_number, &dfl, nullptr);
  errno = saved_errno;
  ::raise(signal_number);
}

[[noreturn]] void on_terminate() {
  LineBuilder head;
  head.ascii("=== C++ terminate: unhandled exception ===\r\n");
  head.append();
  append_crash_stack_trace();
  std::abort();
}

}  // namespace

void module_path_for_address(const void* address, char* out, unsigned capacity) {
  if (capacity == 0) return;
  const char* name = nullptr;
  Dl_info info {};
  if (address != nullptr && ::dladdr(address, &info) != 0) {
    // The executable is reported under the name it was started by (or none);
    // show its full path as the other modules have.
    if (info.dli_fbase == g_program_base && g_program_path[0] != '\0') {
      name = g_program_path;
    } else if (info.dli_fname != nullptr && *info.dli_fname != '\0') {
      name = info.dli_fname;
    }
  }
  if (name == nullptr) name = "<unknown>";
  unsigned limit = capacity - 1 < kModuleChars ? capacity - 1 : kModuleChars;
  unsigned n = 0;
  while (name[n] != '\0' && n < limit) ++n;
  // Never cut a UTF-8 sequence in two.
  while (n > 0 && name[n] != '\0' && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, name, n);
  out[n] = '\0';
}

void append_crash_log_line(const char16_t* line, unsigned length) {
  if (!g_installed.load(std::memory_order_acquire)) return;
  create_log_folders();
  const int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // UTF-16LE: the units are stored little-endian on the platforms built for.
  unsigned char bytes[kLineChars * 2];
  for (unsigned i = 0; i < length && i < kLineChars; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(line[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(line[i] >> 8);
  }
  [[maybe_unused]] const ssize_t written = ::write(fd, bytes, 2 * (length < kLineChars ? length : kLineChars));
  ::close(fd);
}

void append_crash_stack_trace() {
  void* frames[kFrames];
  const int count = ::backtrace(frames, kFrames);
  for (int i = 0; i < count; ++i) {
    LineBuilder line;
    line.ascii("  frame[");
    line.decimal(static_cast<unsigned>(i));
    line.ascii("] ");
    line.hex(reinterpret_cast<std::uintptr_t>(frames[i]), 16);
    line.ascii(" ");
    line.module(frames[i]);
    line.ascii("\r\n");
    line.append();
  }
}

void install_crash_handlers(const std::filesystem::path& log_file) {
  if (g_installed.load()) return;
  const std::string& text = log_file.native();
  if (text.empty() || text.size() >= sizeof g_log_path) return;
  std::memcpy(g_log_path, text.c_str(), text.size() + 1);

  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::string& exe_text = exe.native();
    const std::size_t n = exe_text.size() < kModuleChars ? exe_text.size() : kModuleChars;
    std::memcpy(g_program_path, exe_text.c_str(), n);
    g_program_path[n] = '\0';
  }
  Dl_info self {};
  if (::dladdr(reinterpret_cast<const void*>(&install_crash_handlers), &self) != 0) g_program_base = self.dli_fbase;

  void* prime[kFrames];
  ::backtrace(prime, kFrames);

  stack_t alt {};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = kAltStackBytes;
  ::sigaltstack(&alt, nullptr);

  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(signal_number, &action, nullptr);
  std::set_terminate(on_terminate);
  g_installed.store(true, std::memory_order_release);
}

}  // namespace mml::platform
