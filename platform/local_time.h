// The C runtime's clock and time-zone services: breaking an instant down as
// UTC or local calendar fields, reading fields back as local standard time,
// and the standard-time zone name. A thin layer over gmtime_r, localtime_r,
// mktime and tzset/tzname.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace mml::platform {

// Calendar fields of an instant; false when the runtime cannot represent it.
bool utc_breakdown(std::int64_t epoch_seconds, std::tm& fields);
bool local_breakdown(std::int64_t epoch_seconds, std::tm& fields);

// Reads the fields as local standard time (daylight saving never applied).
std::optional<std::int64_t> local_standard_to_epoch(std::tm fields);

// The zone's standard-time name (the first of tzname) after refreshing the
// zone settings from the environment; raw bytes, empty when unset.
std::string standard_zone_name();

}  // namespace mml::platform
