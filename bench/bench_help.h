// The "--help" answer every benchmark gives: its usage on stdout, then the
// caller exits without measuring anything.
#pragma once

#include <cstdio>
#include <cstring>

namespace mml::bench {

// True, after printing `usage`, when any argument is "--help" or "-h".
inline bool asked_for_help(int argc, char** argv, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return true;
    }
  }
  return false;
}

}  // namespace mml::bench
