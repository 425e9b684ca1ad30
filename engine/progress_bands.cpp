// Progress bands and their limits (see progress_bands.h).
#include "engine/progress_bands.h"

#include <algorithm>
#include <cmath>

namespace mml {

namespace {

constexpr double kLeastParseEnd = 10.0;
constexpr double kMostParseEnd = 90.0;
constexpr double kMostWriteEnd = 99.5;
// The writing band is never empty, so a percentage inside it means something.
constexpr double kLeastWriteBand = 1.0;

}  // namespace

ProgressBands ProgressBands::limited(double parse_end, double write_end) {
  return limited(parse_end, write_end, ProgressBands());
}

ProgressBands ProgressBands::limited(double parse_end, double write_end, const ProgressBands& current) {
  ProgressBands bands = current;
  // The NaN test comes first because std::clamp would hand a NaN straight through.
  if (!std::isnan(parse_end)) bands.parse_end = std::clamp(parse_end, kLeastParseEnd, kMostParseEnd);
  if (!std::isnan(write_end)) bands.write_end = std::min(write_end, kMostWriteEnd);
  // Runs last, as it needs the final parse_end: 90 with a write_end of 80 gives 91, and a
  // parse_end within its limits keeps this below the cap.
  bands.write_end = std::max(bands.write_end, bands.parse_end + kLeastWriteBand);
  return bands;
}

ProgressBands ProgressBands::of_seconds(double parse_seconds, double write_seconds, double fixed_seconds) {
  const double total = parse_seconds + write_seconds + fixed_seconds;
  // 6 s, 3 s and 1 s give ends of 60 and 90.
  return limited(parse_seconds * 100.0 / total, (parse_seconds + write_seconds) * 100.0 / total);
}

double ProgressBands::work_of_percent(double percent) const {
  // The floor of 1 keeps a write_end of zero from dividing; percentages beyond write_end count as
  // all work done.
  return std::clamp(percent / std::max(write_end, 1.0), 0.0, 1.0);
}

double ProgressBands::within_parse(double percent) const { return std::min(percent * 100.0 / parse_end, 100.0); }

double ProgressBands::within_writing(double percent) const {
  // With the default bands 82.5 gives 50, and percentages still in the parse band give 0.
  return std::clamp((percent - parse_end) * 100.0 / (write_end - parse_end), 0.0, 100.0);
}

}  // namespace mml
