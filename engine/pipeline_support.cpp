// Input file list, report structures and the tests' worker cap.
#include "engine/pipeline_support.h"

#include "engine/report_postprocess.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <tuple>

namespace mml {
namespace fs = std::filesystem;

namespace {

// Finds the input files of a path, reduces report chunks to their distinct structures, and keeps a
// process-wide cap on worker counts. The cap is the only state shared here: one function stores
// it, another applies it to a pool size, and 0 means no cap.
std::atomic<int> g_worker_limit{0};

bool has_txt_extension(const fs::path& path) {
  return to_lower_ascii(path.extension().string()) == ".txt";
}

}  // namespace

void set_conversion_worker_limit_for_testing(int limit) { g_worker_limit.store(limit < 0 ? 0 : limit); }

int apply_conversion_worker_limit(int workers) {
  const int limit = g_worker_limit.load();
  // The cap only lowers a count: with a limit of 4, 16 workers become 4 and 2 stay 2.
  return limit > 0 ? std::min(workers, limit) : workers;
}

std::vector<fs::path> collect_txt_files(const fs::path& path) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code, a missing path does not throw here; its status fails both tests below and
  // the list stays empty.
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_regular_file(status)) {
    if (has_txt_extension(path)) files.push_back(path);
    return files;
  }
  if (!fs::is_directory(status)) return files;
  // Listing errors propagate: a folder that cannot be read is no empty folder.
  for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
    if (entry.is_regular_file() && has_txt_extension(entry.path())) files.push_back(entry.path());
  }
  // Directory iteration has no specified order, so sorting keeps the list repeatable.
  std::sort(files.begin(), files.end(), path_less_utf8);
  return files;
}

std::vector<ReportSchema> collect_report_schemas(const std::vector<ReportChunk>& chunks) {
  using Key = std::tuple<std::u32string, std::u32string, std::vector<std::u32string>>;
  std::set<Key> seen;
  std::vector<ReportSchema> schemas;
  for (const ReportChunk& chunk : chunks) {
    for (const std::u32string& command : chunk.mml_commands) {
      // The set only detects repeats; the vector keeps first-appearance order. The same columns in
      // another order count as a new structure.
      if (!seen.emplace(command, chunk.report_name, chunk.columns).second) continue;
      schemas.push_back({command, chunk.report_name, chunk.columns});
    }
  }
  return schemas;
}

}  // namespace mml
