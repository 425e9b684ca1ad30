// The crash log's place; the handlers themselves are a platform service.
#include "app/start/crash_log.h"

#include "platform/app_paths.h"
#include "platform/crash_handler.h"

namespace mml::app {

std::filesystem::path crash_log_path() { return platform::crash_log_file(); }

void install_crash_log() { platform::install_crash_handlers(crash_log_path()); }

}  // namespace mml::app
