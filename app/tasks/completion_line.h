// The notice bar's line after a finished export: how many files were parsed,
// their total size, how many outputs of which formats, and the duration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/tasks/run_statistics.h"
#include "engine/records.h"

namespace mml::app {

// "%.1fGB" from 1 GiB up, else whole MiB (at least 1) + "MB".
std::string completion_size_text(std::int64_t bytes);

// "本次已完成" + files + "个文件解析（文件共计" + size + "），共导出" + outputs + "个" +
// formats + "文件，总耗时" + duration.
std::string completion_line_text(const std::vector<ConversionSummary>& summaries, double elapsed_seconds);
// The same with the distinct input files already counted and sized.
std::string completion_line_text(const std::vector<ConversionSummary>& summaries, const DistinctFiles& files,
                                 double elapsed_seconds);

}  // namespace mml::app
