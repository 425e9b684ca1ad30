// The single entry of the process: crash handlers first, then the road the
// command line selects.
#include "app/command_line.h"
#include "app/crash_log.h"

int main(int argc, char** argv) {
  mml::install_crash_log();
  return mml::run_command_line(argc, argv, mml::utf8_command_line_args());
}
