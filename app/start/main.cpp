// The single entry of the process: the standard descriptors held, crash
// handlers, then the road the command line selects.
#include "app/start/command_line.h"
#include "app/start/crash_log.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  // Before anything opens a file: an output, a response or the crash log
  // must never become a closed standard descriptor.
  mml::platform::hold_standard_descriptors_open();
  mml::app::install_crash_log();
  return mml::app::run_command_line(argc, argv, mml::app::utf8_command_line_args());
}
