// Dies in the way its first argument names, after installing the crash
// handlers exactly as the product's main does.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "app/crash_log.h"

namespace {

volatile int g_zero = 0;
volatile int* volatile g_null = nullptr;

__attribute__((noinline)) int recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (depth == g_zero - 1) return 0;  // never: keeps the compiler from seeing an endless loop
  return recurse(depth + 1) + pad[0];
}

}  // namespace

int main(int argc, char** argv) {
  mml::install_crash_log();
  const char* how = argc > 1 ? argv[1] : "";
  if (std::strcmp(how, "null-in-worker") == 0) {
    std::thread([] { *g_null = 1; }).join();
  } else if (std::strcmp(how, "trap") == 0) {
    __builtin_trap();
  } else if (std::strcmp(how, "divide") == 0) {
    volatile int numerator = 7;
    std::printf("%d\n", numerator / g_zero);
  } else if (std::strcmp(how, "overflow") == 0) {
    std::printf("%d\n", recurse(0));
  } else if (std::strcmp(how, "throw-in-thread") == 0) {
    std::thread([] { throw std::runtime_error("escaped"); }).join();
  }
  return 0;
}
