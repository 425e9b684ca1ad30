// Run timing statistics: one JSON record of counts and timings condensed from
// the conversion summaries of a finished export. It is the base of the
// export_action usage event and feeds the local parse-time statistics that
// later estimates use.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/split_mode.h"
#include "foundation/json.h"

namespace mml {
class CloudClient;
}

namespace mml::app {

// The record (format version 2). `action_seconds` is the export's duration
// from its start to now; negative counts as 0.
Json run_timing_statistics(const std::vector<ConversionSummary>& summaries, SplitMode split_mode,
                           double action_seconds);

// Records the run in the client's local parse statistics (the fixed part is
// what the export took beyond parsing and writing) and returns them as they
// now stand (the local state's "local_parse_perf" object). Throws what the
// client throws. Reads and rewrites the local state, so the conversion worker
// does it, not the GUI thread. before_work_seconds: of the fixed part, what
// came before the parse began; negative when unknown.
Json record_local_parse_statistics(CloudClient& cloud, const Json& stats, double elapsed_seconds,
                                   double before_work_seconds = -1.0);

// Adds the average seconds per GiB of this machine's exports (the local
// state's "local_parse_perf" object) to an export event, when known.
void set_average_speed_members(Json& event, const Json& local_parse_perf);

// Appends the strings of `candidates` (a JSON array) to `list`: trimmed,
// empty ones skipped, one per ASCII-case-insensitive key (first spelling
// kept), at most `max_entries`, each cut to 120 code points.
void collect_unique_strings(std::vector<std::string>& list, std::set<std::string>& seen, const Json& candidates,
                            std::size_t max_entries);

// Sum of the sizes of the distinct files (equal paths byte for byte count
// once); a file whose size cannot be read adds nothing.
struct DistinctFiles {
  std::int64_t count = 0;
  std::int64_t total_bytes = 0;
};
DistinctFiles distinct_input_files(const std::vector<ConversionSummary>& summaries);

// run_timing_statistics with the distinct input files already counted and
// sized: the conversion worker does that off the GUI thread, where reading
// the size of each of tens of thousands of files held the window.
Json run_timing_statistics(const std::vector<ConversionSummary>& summaries, const DistinctFiles& files,
                           SplitMode split_mode, double action_seconds);

}  // namespace mml::app
