// The crash log's place; the handlers themselves are a platform service.
#include "app/start/crash_log.h"

#include "platform/app_paths.h"
#include "platform/crash_handler.h"

namespace mml::app {

std::filesystem::path crash_log_path() {
  const auto logs = platform::app_log_folder();
  return (logs ? *logs : std::filesystem::path(".") / platform::kAppFolderName / "logs") / "crash_log.txt";
}

void install_crash_log() { platform::install_crash_handlers(crash_log_path()); }

}  // namespace mml::app
