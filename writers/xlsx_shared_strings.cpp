// Shared-string table and pre-scan (see xlsx_shared_strings.h).
#include "writers/xlsx_shared_strings.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "foundation/time_helpers.h"
#include "writers/prefetching_row_reader.h"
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

// Where a text that is not shared yet goes, so that every reader reads it the
// same. Readers differ on "_xHHHH_" runs in inline cells (openpyxl does not
// decode them, so it would read the escape written for their "_"), and all
// read them alike in the shared-string part: a text holding one is shared at
// once, whatever its length. openpyxl also deletes every "x005F_" it finds in
// that part, so a text holding one (and no escape-shaped run) stays inline.
enum class TextPlace { shared_at_once, inline_always, shared_when_repeated };

TextPlace text_place(std::u32string_view s) {
  if (has_escape_shaped_run(s)) return TextPlace::shared_at_once;
  if (s.find(U"x005F_") != std::u32string_view::npos) return TextPlace::inline_always;
  return TextPlace::shared_when_repeated;
}

}  // namespace

std::vector<std::u32string> prescan_xlsx_shared_strings(const std::vector<ReportChunk>& chunks,
                                                        const XlsxWriterCallbacks& callbacks) {
  std::vector<std::u32string> result;
  if (chunks.empty()) return result;
  const std::u32string progress_text = U"正在执行 XLSX 无损压缩预扫描...";
  if (callbacks.log) callbacks.log("已启用 XLSX 快速无损压缩：预扫描重复文本并使用共享字符串。");
  if (callbacks.progress) callbacks.progress(0.0, progress_text);
  double last_report = steady_now_seconds();

  // Candidates in first-seen order (their ids) with a count of 1 or 2 (2
  // meaning seen at least twice).
  TextTable candidates;
  std::int64_t total_chars = 0;
  bool limit_reached = false;
  std::int64_t rows_read = 0;
  std::int64_t estimate = 0;
  for (const ReportChunk& chunk : chunks) estimate += chunk.row_count + 1;
  if (estimate < 1) estimate = 1;

  for (const ReportChunk& chunk : chunks) {
    PrefetchingRowReader reader(chunk.tsv_path, false, callbacks.stop);
    RowStopCheck stop_check(callbacks.stop);
    while (const std::vector<std::u32string>* row = reader.next()) {
      stop_check.row();
      for (const std::u32string& field : *row) {
        if (field.empty()) continue;
        const std::u32string s = strip_xml_control_chars(field);
        if (s.empty() || s.size() > kPrescanMaxChars) continue;
        if (text_place(s) == TextPlace::inline_always) continue;
        const std::uint64_t hash = TextTable::hash(s);
        if (const int id = candidates.find(s, hash); id >= 0) {
          candidates.value(id) = 2;
          continue;
        }
        if (candidates.size() >= kPrescanMaxCandidates ||
            total_chars + static_cast<std::int64_t>(s.size()) > kCharBudget) {
          limit_reached = true;
          continue;
        }
        candidates.insert(s, hash, 1);
        total_chars += static_cast<std::int64_t>(s.size());
      }
      ++rows_read;
      const double now = steady_now_seconds();
      if (now - last_report >= kProgressInterval) {
        last_report = now;
        if (callbacks.progress) {
          callbacks.progress(std::min(20.0, static_cast<double>(rows_read) * 20.0 / static_cast<double>(estimate)),
                             progress_text);
        }
      }
    }
  }
  for (std::size_t id = 0; id < candidates.size() && result.size() < kPrescanMaxCandidates; ++id) {
    if (candidates.value(static_cast<int>(id)) == 2) result.emplace_back(candidates.text(static_cast<int>(id)));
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
  for (const std::u32string& text : initial) share(texts_.insert(text, TextTable::hash(text), -1));
}

std::vector<std::u32string_view> XlsxSharedStrings::strings() const {
  std::vector<std::u32string_view> out;
  out.reserve(shared_ids_.size());
  for (int id : shared_ids_) out.push_back(texts_.text(id));
  return out;
}

int XlsxSharedStrings::share(int id) {
  const int index = static_cast<int>(shared_ids_.size());
  texts_.value(id) = index;
  shared_ids_.push_back(id);
  return index;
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
  if (has_non_xml_chars(text)) {
    const std::u32string s = strip_xml_control_chars(text);
    if (!s.empty()) append_stripped(out, ref, s, TextTable::hash(s));
  } else if (!text.empty()) {
    append_stripped(out, ref, text, TextTable::hash(text));
  }
}

bool XlsxSharedStrings::append_row(std::string& out, const std::vector<std::string>& letters,
                                   std::string_view row_number, const std::vector<std::u32string>& row) {
  // Lookups are bound by memory latency: hash the whole row and walk it three
  // times issuing prefetches (slot, entry, text), so the misses of a row
  // overlap; the lookups that decide come last and find everything cached.
  const std::size_t n = row.size();
  row_hashes_.resize(n);
  row_candidates_.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    row_hashes_[j] = TextTable::hash(row[j]);
    texts_.prefetch_slot(row_hashes_[j]);
  }
  for (std::size_t j = 0; j < n; ++j) {
    row_candidates_[j] = row[j].empty() ? -1 : texts_.candidate(row_hashes_[j]);
    texts_.prefetch_entry(row_candidates_[j]);
  }
  for (std::size_t j = 0; j < n; ++j) texts_.prefetch_text(row_candidates_[j]);

  const std::size_t start = out.size();
  for (std::size_t j = 0; j < n; ++j) {
    const std::u32string& field = row[j];
    if (field.empty()) continue;
    ref_.assign(letters[j]);
    ref_ += row_number;
    if (has_non_xml_chars(field)) {
      stripped_ = strip_xml_control_chars(field);
      if (!stripped_.empty()) append_stripped(out, ref_, stripped_, TextTable::hash(stripped_));
    } else {
      append_stripped(out, ref_, field, row_hashes_[j]);
    }
  }
  return out.size() != start;
}

void XlsxSharedStrings::append_stripped(std::string& out, std::string_view ref, std::u32string_view s,
                                        std::uint64_t hash) {
  // A text too long for a cell is matched and written as the part that fits.
  if (xlsx_cell_may_exceed(s)) {
    const std::u32string_view fit = xlsx_cell_text(s);
    if (fit.size() < s.size()) {
      s = fit;
      hash = TextTable::hash(s);
      ++cut_count_;
    }
  }
  const int id = texts_.find(s, hash);
  if (id >= 0 && texts_.value(id) >= 0) {
    append_shared(out, ref, texts_.value(id));
    return;
  }
  // Texts shared at once bypass the seen set, so they are held against the
  // same character budget: distinct ones must not grow the table without
  // bound. Past the budget they are written inline like any other.
  const bool within_budget = seen_chars_ + static_cast<std::int64_t>(s.size()) <= kCharBudget;
  const bool room = shared_ids_.size() < kStreamingMaxStrings;
  if (id >= 0) {  // seen once before: shared from this occurrence on
    if (room) {
      --seen_count_;
      append_shared(out, ref, share(id));
      return;
    }
  } else if (within_budget) {
    switch (text_place(s)) {
      case TextPlace::shared_at_once:
        if (room) {
          seen_chars_ += static_cast<std::int64_t>(s.size());
          append_shared(out, ref, share(texts_.insert(s, hash, -1)));
          return;
        }
        break;
      case TextPlace::shared_when_repeated:
        if (s.size() <= kStreamingMaxChars && seen_count_ < kStreamingMaxSeen) {
          texts_.insert(s, hash, -1);
          ++seen_count_;
          seen_chars_ += static_cast<std::int64_t>(s.size());
        }
        break;
      case TextPlace::inline_always:
        break;
    }
  }
  out += "<c r=\"";
  out += ref;
  out += "\" t=\"inlineStr\"><is>";
  append_xlsx_text_element(out, s);
  out += "</is></c>";
}

std::string XlsxSharedStrings::cell(const std::string& ref, const std::u32string& text) {
  std::string out;
  append_cell(out, ref, text);
  return out;
}

}  // namespace mml
