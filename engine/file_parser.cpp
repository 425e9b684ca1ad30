// File parsing: the walk over one capture, the section pool with its
// in-order drain, and the hand-over to the report accumulators.
#include "engine/file_parser.h"

#include <chrono>
#include <deque>
#include <future>
#include <memory>

#include "engine/grammar.h"
#include "engine/line_source.h"
#include "engine/report_accumulator.h"
#include "engine/section_structures.h"
#include "engine/thread_pool.h"
#include "foundation/encoding.h"
#include "platform/file_io.h"

namespace mml {

namespace {

constexpr std::size_t kMaxCommands = 300;
constexpr std::size_t kMaxReportNames = 500;

struct PendingSection {
  std::u32string title;
  std::u32string command;
  std::u32string element;
  std::future<ParsedSection> parsed;
};

class FileParse {
 public:
  FileParse(const std::filesystem::path& txt_file, const std::filesystem::path& folder,
            std::optional<std::int64_t> part_row_limit)
      : folder_(folder),
        part_row_limit_(part_row_limit),
        file_name_(utf8_to_utf32(txt_file.filename().native())) {}

  // A parsed section with its context goes to its accumulator.
  void consume(const ParsedSection& section, const std::u32string& title, const std::u32string& command,
               const std::u32string& element) {
    if (section.rows.empty()) return;
    add_unique_capped(commands_, seen_commands_, command, kMaxCommands);
    add_unique_capped(report_names_, seen_report_names_, title, kMaxReportNames);
    ReportAccumulator& accumulator =
        find_or_create_report_accumulator(accumulators_, folder_, title, section, part_row_limit_, report_kinds_);
    accumulator.add_command(command);
    for (const auto& cells : section.rows) {
      accumulator.add_row(build_report_row(accumulator.structure_columns(), file_name_, element, command, cells));
      ++row_count_;
    }
  }

  void fill(FileParseResult& result) {
    result.row_count = row_count_;
    for (auto& entry : accumulators_) {
      for (auto& chunk : entry.accumulator->finish()) result.chunks.push_back(std::move(chunk));
    }
    ReportTitleSet listed;
    for (const auto& entry : accumulators_) {
      if (listed.insert(entry.title).second) result.report_kinds.emplace_back(entry.title, report_kinds_[entry.title]);
    }
    result.mml_commands = std::move(commands_);
    result.report_names = std::move(report_names_);
  }

 private:
  std::filesystem::path folder_;
  std::optional<std::int64_t> part_row_limit_;
  std::u32string file_name_;
  ReportAccumulatorList accumulators_;
  ReportKindMap report_kinds_;
  std::vector<std::u32string> commands_;
  std::unordered_set<std::u32string, U32TextHash> seen_commands_;
  std::vector<std::u32string> report_names_;
  std::unordered_set<std::u32string, U32TextHash> seen_report_names_;
  std::int64_t row_count_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

FileParseResult parse_capture_file(const std::filesystem::path& txt_file, const std::filesystem::path& folder,
                                   const std::optional<ReportTitleSet>& selected_reports,
                                   std::optional<std::int64_t> part_row_limit, int section_workers,
                                   std::function<void(std::int64_t)> byte_progress) {
  const auto start = std::chrono::steady_clock::now();
  // Every accumulator keeps its spill part open; several files parse at once.
  platform::raise_open_file_limit();

  FileParse parse(txt_file, folder, part_row_limit);
  const std::size_t pending_bound = static_cast<std::size_t>(std::max(2, 3 * section_workers));
  std::unique_ptr<ThreadPool> pool;
  if (section_workers >= 2) pool = std::make_unique<ThreadPool>(section_workers);
  std::deque<PendingSection> pending;  // in sequence order: the front is the next to consume

  auto drain = [&](bool wait) {
    while (!pending.empty()) {
      PendingSection& next = pending.front();
      if (!wait && next.parsed.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
      const ParsedSection section = next.parsed.get();
      parse.consume(section, next.title, next.command, next.element);
      pending.pop_front();
    }
  };

  double parse_seconds = 0.0;
  {
    Gb18030LineFile file(txt_file);
    PushbackLineReader reader(&file, true, std::move(byte_progress));
    CaptureWalkHandlers handlers;
    handlers.on_section = [&](CaptureSection& section) {
      if (section.lines.empty()) return;
      if (selected_reports && selected_reports->count(section.title) == 0) return;
      if (!pool) {
        parse.consume(parse_section(section.lines), section.title, section.command, section.element);
        return;
      }
      auto parsed = pool->submit([lines = std::move(section.lines)]() { return parse_section(lines); });
      pending.push_back(PendingSection{section.title, section.command, section.element, std::move(parsed)});
      drain(false);
      if (pending.size() >= pending_bound) drain(true);
    };
    try {
      walk_capture(reader, CaptureWalk::file_parse, handlers);
      drain(true);
    } catch (...) {
      // The pool's destructor lets the submitted tasks finish before the
      // error leaves; their results are dropped with the futures.
      pending.clear();
      pool.reset();
      throw;
    }
    pool.reset();
    parse_seconds = seconds_since(start);
  }

  FileParseResult result;
  result.txt_file = txt_file;
  result.parse_seconds = parse_seconds;
  parse.fill(result);
  return result;
}

}  // namespace mml
