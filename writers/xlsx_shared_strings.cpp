// Shared-string table and pre-scan (see xlsx_shared_strings.h).
#include "writers/xlsx_shared_strings.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "engine/delimited_file.h"
#include "writers/xlsx_cells.h"

namespace mml {
namespace {

constexpr std::size_t kPrescanMaxChars = 512;
constexpr std::size_t kPrescanMaxCandidates = 800000;
constexpr std::int64_t kCharBudget = 33554432;  // 32 Mi characters
constexpr std::size_t kStreamingMaxChars = 2048;
constexpr std::size_t kStreamingMaxStrings = 500000;
constexpr std::size_t kStreamingMaxSeen = 500000;
constexpr double kProgressInterval = 0.4;

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::vector<std::u32string> prescan_xlsx_shared_strings(const std::vector<ReportChunk>& chunks,
                                                        const XlsxWriterCallbacks& callbacks) {
  std::vector<std::u32string> result;
  if (chunks.empty()) return result;
  const std::u32string progress_text = U"正在执行 XLSX 无损压缩预扫描...";
  if (callbacks.log) callbacks.log("已启用 XLSX 快速无损压缩：预扫描重复文本并使用共享字符串。");
  if (callbacks.progress) callbacks.progress(0.0, progress_text);
  double last_report = steady_seconds();

  // count is 1 or 2 (seen at least twice); node addresses are stable, so the
  // first-seen order can point at the keys.
  std::unordered_map<std::u32string, std::uint8_t, U32TextHash> counts;
  std::vector<const std::pair<const std::u32string, std::uint8_t>*> order;
  std::int64_t total_chars = 0;
  bool limit_reached = false;
  std::int64_t rows_read = 0;
  std::int64_t estimate = 0;
  for (const ReportChunk& chunk : chunks) estimate += chunk.row_count + 1;
  if (estimate < 1) estimate = 1;

  std::vector<std::u32string> row;
  for (const ReportChunk& chunk : chunks) {
    DelimitedFileReader reader(chunk.tsv_path, U'\t');
    while (reader.read_row(row)) {
      for (const std::u32string& field : row) {
        if (field.empty()) continue;
        const std::u32string s = strip_xml_control_chars(field);
        if (s.empty() || s.size() > kPrescanMaxChars) continue;
        auto it = counts.find(s);
        if (it != counts.end()) {
          it->second = 2;
          continue;
        }
        if (order.size() >= kPrescanMaxCandidates ||
            total_chars + static_cast<std::int64_t>(s.size()) > kCharBudget) {
          limit_reached = true;
          continue;
        }
        auto inserted = counts.emplace(s, 1).first;
        order.push_back(&*inserted);
        total_chars += static_cast<std::int64_t>(s.size());
      }
      ++rows_read;
      const double now = steady_seconds();
      if (now - last_report >= kProgressInterval) {
        last_report = now;
        if (callbacks.progress) {
          callbacks.progress(std::min(20.0, static_cast<double>(rows_read) * 20.0 / static_cast<double>(estimate)),
                             progress_text);
        }
      }
    }
  }
  for (const auto* entry : order) {
    if (result.size() >= kPrescanMaxCandidates) break;
    if (entry->second == 2) result.push_back(entry->first);
  }
  if (callbacks.log) {
    callbacks.log("XLSX 无损压缩预扫描完成，识别可复用重复文本 " + std::to_string(result.size()) + " 个。");
    if (limit_reached) {
      callbacks.log("XLSX 无损压缩预扫描达到 " + std::to_string(kPrescanMaxCandidates) +
                    " 个候选文本上限，后续仍会使用流式复用策略。");
    }
  }
  return result;
}

XlsxSharedStrings::XlsxSharedStrings(std::vector<std::u32string> initial) {
  for (std::u32string& text : initial) {
    list_.push_back(std::move(text));
    index_.emplace(list_.back(), static_cast<int>(list_.size() - 1));
  }
}

void XlsxSharedStrings::append_shared(std::string& out, std::string_view ref, int index) {
  ++reference_count_;
  out += "<c r=\"";
  out += ref;
  out += "\" t=\"s\"><v>";
  out += std::to_string(index);
  out += "</v></c>";
}

void XlsxSharedStrings::append_cell(std::string& out, std::string_view ref, const std::u32string& text) {
  // Most texts carry nothing to strip; avoid the copy for them.
  std::u32string stripped;
  const std::u32string* s = &text;
  if (has_non_xml_chars(text)) {
    stripped = strip_xml_control_chars(text);
    s = &stripped;
  }
  if (s->empty()) return;
  if (auto it = index_.find(*s); it != index_.end()) {
    append_shared(out, ref, it->second);
    return;
  }
  // Some readers decode "_xHHHH_" runs only in the shared-string part, so a
  // text holding one is shared at once, where its escaped "_" reads back
  // exactly everywhere.
  if (list_.size() < kStreamingMaxStrings && has_escape_shaped_run(*s)) {
    const int index = static_cast<int>(list_.size());
    seen_.erase(*s);
    list_.push_back(*s);
    index_.emplace(list_.back(), index);
    append_shared(out, ref, index);
    return;
  }
  if (s->size() <= kStreamingMaxChars) {
    auto seen = seen_.find(*s);
    if (seen != seen_.end()) {
      if (list_.size() < kStreamingMaxStrings) {
        const int index = static_cast<int>(list_.size());
        list_.push_back(std::move(seen_.extract(seen).value()));
        index_.emplace(list_.back(), index);
        append_shared(out, ref, index);
        return;
      }
    } else if (seen_.size() < kStreamingMaxSeen &&
               seen_chars_ + static_cast<std::int64_t>(s->size()) <= kCharBudget) {
      seen_.insert(*s);
      seen_chars_ += static_cast<std::int64_t>(s->size());
    }
  }
  out += "<c r=\"";
  out += ref;
  out += "\" t=\"inlineStr\"><is>";
  append_xlsx_text_element(out, *s);
  out += "</is></c>";
}

std::string XlsxSharedStrings::cell(const std::string& ref, const std::u32string& text) {
  std::string out;
  append_cell(out, ref, text);
  return out;
}

}  // namespace mml
