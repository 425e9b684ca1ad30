// The crash log's place; the handlers themselves are a platform service.
#include "app/start/crash_log.h"

#include "platform/app_paths.h"
#include "platform/crash_handler.h"

namespace mml::app {

std::filesystem::path crash_log_path() {
  const auto base = platform::local_app_data_folder();
  return (base ? *base : std::filesystem::path(".")) / "Tabrix" / "logs" / "crash_log.txt";
}

void install_crash_log() { platform::install_crash_handlers(crash_log_path()); }

}  // namespace mml::app
