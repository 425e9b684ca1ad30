// The crash log of every road of the process: crash_log.txt in the logs
// folder of the program's local application data.
#pragma once

#include <filesystem>

namespace mml::app {

// <local application data>/Tabrix/logs/crash_log.txt ("." when the platform
// names no such folder).
std::filesystem::path crash_log_path();

// Installs the fault and terminate handlers with that path; main calls it
// before anything else.
void install_crash_log();

}  // namespace mml::app
