// The completion line of a finished export.
#include "app/tasks/completion_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/tasks/progress_estimate.h"
#include "app/tasks/run_statistics.h"
#include "foundation/text_helpers.h"

namespace mml::app {

// Words the notice for a finished export from its summaries and its distinct input files. The
// shorter completion_line_text counts and sizes those files itself, then calls the longer one,
// which a caller with a ready DistinctFiles can use directly.
std::string completion_size_text(std::int64_t bytes) {
  constexpr double kGib = 1073741824.0;
  constexpr double kMib = 1048576.0;
  if (static_cast<double>(bytes) >= kGib) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1fGB", static_cast<double>(bytes) / kGib);
    return buffer;
  }
  // Rounded to the nearest MiB with a floor of 1: 0 bytes give "1MB", 1.5 MiB gives "2MB".
  const auto mib = std::max<std::int64_t>(std::llround(static_cast<double>(bytes) / kMib), 1);
  return std::to_string(mib) + "MB";
}

std::string completion_line_text(const std::vector<ConversionSummary>& summaries, double elapsed_seconds) {
  return completion_line_text(summaries, distinct_input_files(summaries), elapsed_seconds);
}

std::string completion_line_text(const std::vector<ConversionSummary>& summaries, const DistinctFiles& files,
                                 double elapsed_seconds) {
  std::int64_t outputs = 0;
  std::vector<std::string> formats;
  for (const auto& summary : summaries) {
    outputs += static_cast<std::int64_t>(summary.output_files.size());
    const std::string upper = to_upper_ascii(export_format_name(summary.format));
    // Each format is named once, in order of first appearance, while outputs counts the files of
    // every summary.
    if (std::find(formats.begin(), formats.end(), upper) == formats.end()) formats.push_back(upper);
  }
  std::string format_text = join(formats, "/");
  // Without summaries there is no format to name, so a general word fills the gap.
  if (format_text.empty()) format_text = "输出";
  return "本次已完成" + std::to_string(files.count) + "个文件解析（文件共计" + completion_size_text(files.total_bytes) +
         "），共导出" + std::to_string(outputs) + "个" + format_text + "文件，总耗时" +
         format_duration_text(elapsed_seconds);
}

}  // namespace mml::app
