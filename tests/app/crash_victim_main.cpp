// Dies in the way its first argument names, after installing the crash
// handlers exactly as the product's main does.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "app/start/crash_log.h"

namespace {

volatile int g_zero = 0;
volatile int* volatile g_null = nullptr;

__attribute__((noinline)) int recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (depth == g_zero - 1) return 0;  // never: keeps the compiler from seeing an endless loop
  return recurse(depth + 1) + pad[0];
}

// The hardware faults themselves. The undefined-behaviour checks of a
// sanitizer build would stop each of them one step early, before any signal,
// and leave the crash handlers nothing to log.
__attribute__((noinline, no_sanitize("undefined"))) void store_through_null() { *g_null = 1; }

__attribute__((noinline, no_sanitize("undefined"))) int divide_by_zero(int numerator) { return numerator / g_zero; }

}  // namespace

int main(int argc, char** argv) {
  mml::app::install_crash_log();
  const char* how = argc > 1 ? argv[1] : "";
  if (std::strcmp(how, "null-in-worker") == 0) {
    std::thread(store_through_null).join();
  } else if (std::strcmp(how, "trap") == 0) {
    __builtin_trap();
  } else if (std::strcmp(how, "divide") == 0) {
    std::printf("%d\n", divide_by_zero(7));
  } else if (std::strcmp(how, "overflow") == 0) {
    std::printf("%d\n", recurse(0));
  } else if (std::strcmp(how, "throw-in-thread") == 0) {
    std::thread([] { throw std::runtime_error("escaped"); }).join();
  }
  return 0;
}
