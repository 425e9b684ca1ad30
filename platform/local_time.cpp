// gmtime_r / localtime_r / mktime / tzset behind platform/local_time.h.
#include "platform/local_time.h"

#include <mutex>

namespace mml::platform {
namespace {

// tzset rewrites tzname, which other threads may be reading; the runtime
// guards its own uses, this guards ours. localtime_r and mktime run the same
// zone refresh inside the runtime, under a lock race checkers cannot see, so
// they take this one too.
std::mutex& zone_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool utc_breakdown(std::int64_t epoch_seconds, std::tm& fields) {
  const std::time_t t = static_cast<std::time_t>(epoch_seconds);
  return gmtime_r(&t, &fields) != nullptr;
}

bool local_breakdown(std::int64_t epoch_seconds, std::tm& fields) {
  const std::time_t t = static_cast<std::time_t>(epoch_seconds);
  std::lock_guard<std::mutex> lock(zone_mutex());
  return localtime_r(&t, &fields) != nullptr;
}

std::optional<std::int64_t> local_standard_to_epoch(std::tm fields) {
  fields.tm_isdst = 0;
  fields.tm_wday = -1;
  std::time_t result;
  {
    std::lock_guard<std::mutex> lock(zone_mutex());
    result = std::mktime(&fields);
  }
  // -1 is also a real instant (one second before the epoch); mktime marks a
  // true failure by leaving tm_wday as it was.
  if (result == static_cast<std::time_t>(-1) && fields.tm_wday < 0) return std::nullopt;
  return static_cast<std::int64_t>(result);
}

std::string standard_zone_name() {
  std::lock_guard<std::mutex> lock(zone_mutex());
  tzset();
  const char* name = tzname[0];
  return name ? std::string(name) : std::string();
}

}  // namespace mml::platform
