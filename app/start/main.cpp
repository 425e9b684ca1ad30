// The single entry of the process: crash handlers first, then the road the
// command line selects.
#include "app/start/command_line.h"
#include "app/start/crash_log.h"

int main(int argc, char** argv) {
  mml::app::install_crash_log();
  return mml::app::run_command_line(argc, argv, mml::app::utf8_command_line_args());
}
