// The scan and conversion workers, run on the test's thread or their own,
// judged by the events they post.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <system_error>
#include <thread>

#include "app/tasks/task_workers.h"
#include "cloud/cloud_client.h"
#include "tests/cloud/local_store_fixture.h"
#include "tests/engine/engine_test_support.h"

namespace mml::app {
namespace {

namespace fs = std::filesystem;
using mml_test::TempDir;
using mml_test::u32;
using mml_test::u8;
using mml_test::write_bytes;
using mml_test::write_capture;

// The bundled sample captures: a.txt holds 小区信息, 基站功能 and 单板状态,
// b.txt 小区信息 and 基站功能.
void copy_samples(const TempDir& dir) {
  // The copies take the names a.txt and b.txt because conversion_job lists exactly those two
  // inputs.
  const fs::path examples = fs::path(MML_SOURCE_DIR) / "examples";
  fs::copy_file(examples / "site_a.txt", dir / "a.txt");
  fs::copy_file(examples / "site_b.txt", dir / "b.txt");
}

// The "conversion_phase" document of a ConversionPhase event.
Json phase_document(const UiEvent& event) {
  // std::get throws on a payload of another kind, so callers check the event's type first.
  return conversion_phase_document(*std::get<std::shared_ptr<const ConversionPhaseUpdate>>(event.payload));
}

std::vector<UiEvent> all_events(EventChannel& channel) {
  auto taken = channel.take_events();
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::vector<std::string> types_of(const std::vector<UiEvent>& events) {
  std::vector<std::string> types;
  for (const auto& e : events) types.emplace_back(ui_event_name(e.type));
  return types;
}

// Callers copy job.events before they run the worker, so that they can read the channel
// afterwards. The scanned folder doubles as application_dir, which keeps an error report inside
// the temporary folder.
ScanJob scan_job(const fs::path& folder) {
  ScanJob job;
  job.events = std::make_shared<EventChannel>();
  job.input_dir = folder;
  job.report_snapshot.application_dir = folder;
  return job;
}

TEST(ScanWorker, FolderWithoutTxtFiles) {
  TempDir dir;
  // A file of another extension does not count as found. The worker then ends with a single event,
  // without the opening log line or any progress.
  write_bytes(dir / "notes.md", "x");
  auto job = scan_job(dir.path());
  auto channel = job.events;
  scan_worker(job);
  const auto events = all_events(*channel);
  ASSERT_EQ(types_of(events), (std::vector<std::string>{"scan_no_valid_txt"}));
  const auto& payload = std::get<std::shared_ptr<ScanResultPayload>>(events[0].payload);
  EXPECT_EQ(payload->txt_found_count, 0u);
}

TEST(ScanWorker, FilesWithoutReports) {
  TempDir dir;
  write_capture(dir, "a.txt", "nothing to see\n");
  // The upper-case extension is deliberate: b.TXT has to be among the 2 files found.
  write_capture(dir, "b.TXT", "still nothing\n");
  auto job = scan_job(dir.path());
  auto channel = job.events;
  scan_worker(job);
  const auto events = all_events(*channel);
  // The log line, some progress and the closing event make at least three; the number of progress
  // events is left open.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().type, UiEventType::Log);
  EXPECT_EQ(std::get<LogEntry>(events.front().payload).text, "发现 2 个 TXT 文件，开始扫描报表类型。");
  EXPECT_EQ(events.back().type, UiEventType::ScanNoValidTxt);
  const auto& payload = std::get<std::shared_ptr<ScanResultPayload>>(events.back().payload);
  EXPECT_EQ(payload->txt_found_count, 2u);
  EXPECT_TRUE(payload->file_reports.empty());
  // The byte total covers files that hold reports, so it stays 0 although two non-empty files were
  // found.
  EXPECT_EQ(payload->txt_total_bytes, 0u);
}

TEST(ScanWorker, ResultListsEveryFileAndEachNameOnce) {
  TempDir dir;
  copy_samples(dir);
  write_capture(dir, "c.txt", "no reports\n");
  auto job = scan_job(dir.path());
  auto channel = job.events;
  scan_worker(job);
  const auto events = all_events(*channel);
  ASSERT_EQ(events.back().type, UiEventType::ScanResult);
  int last_completed = 0;
  // The first event is the log line and the last the result, so the loop covers what lies between
  // and accepts nothing but progress there. Writing i + 1 < size() avoids subtracting from an
  // unsigned size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].type, UiEventType::ScanProgress);
    const ScanProgressInfo& progress = std::get<ScanProgressInfo>(events[i].payload);
    EXPECT_EQ(progress.total, 3);
    last_completed = progress.completed;
  }
  // Progress must reach the total before the result is posted: c.txt counts as scanned although it
  // holds no report.
  EXPECT_EQ(last_completed, 3);
  const auto& p = *std::get<std::shared_ptr<ScanResultPayload>>(events.back().payload);
  // txt_files keeps just the files that hold reports, whereas file_reports below also has an entry
  // for c.txt, with an empty list.
  EXPECT_EQ(p.txt_files, (std::vector<fs::path>{dir / "a.txt", dir / "b.txt"}));
  // Names stand in the order they are first met: a.txt brings all three, and the two in b.txt
  // repeat earlier ones. Commands are made unique on their own, which is why there are four of
  // them against three names.
  EXPECT_EQ(u8(p.report_names), (std::vector<std::string>{"小区信息", "基站功能", "单板状态"}));
  EXPECT_EQ(u8(p.mml_commands),
            (std::vector<std::string>{"LST CELL:;", "LST ENODEBFUNCTION:;", "DSP BRD:;", "LST NRCELL:;"}));
  ASSERT_EQ(p.file_reports.size(), 3u);
  EXPECT_EQ(p.file_reports[2].first, dir / "c.txt");
  EXPECT_TRUE(p.file_reports[2].second.empty());
  EXPECT_EQ(p.txt_found_count, 3u);
  // The size of c.txt is left out, in line with txt_files.
  EXPECT_EQ(p.txt_total_bytes, fs::file_size(dir / "a.txt") + fs::file_size(dir / "b.txt"));
}

TEST(ScanWorker, APathBelowAFileFindsNothing) {
  TempDir dir;
  write_bytes(dir / "x", "");
  // x is a regular file, so nothing can exist below it. scan_job would also use this path as
  // application_dir, hence the override on the next line with a folder that exists.
  auto job = scan_job(dir / "x" / "y");
  job.report_snapshot.application_dir = dir.path();
  auto channel = job.events;
  // A path below a file: collect_txt_files finds nothing, not an error.
  scan_worker(job);
  EXPECT_EQ(types_of(all_events(*channel)), (std::vector<std::string>{"scan_no_valid_txt"}));
}

// Builds a job over a.txt and b.txt without creating them or the out folder; the tests do that, or
// leave b.txt out to make the run fail. Each format must be a name parse_export_format knows,
// because its result is dereferenced directly.
ConversionJob conversion_job(const TempDir& dir, std::vector<std::string> formats) {
  ConversionJob job;
  job.events = std::make_shared<EventChannel>();
  job.txt_files = {dir / "a.txt", dir / "b.txt"};
  job.selected_reports = {u32("小区信息")};
  job.formats = formats;
  for (const auto& format : formats) {
    // Outputs follow the order of the formats. CSV gets a placeholder path, since its files are
    // named after their reports, such as 小区信息.csv; the others write to r.xlsx or r.db.
    job.outputs.emplace_back(*parse_export_format(format),
                             format == "csv" ? dir / "out/__csv_auto__.csv" : dir / ("out/r." + format));
  }
  job.split_mode = SplitMode::partial;
  job.started_at_ns = 12345;
  // Parsing may report up to 40 percent and writing up to 90. PostsPhasesProgressAndDone checks
  // the upper bound against the progress events.
  job.parse_end_percent = 40;
  job.write_end_percent = 90;
  // An error report goes to this output folder; WorkerStart below shows application_dir being used
  // when the text is empty.
  job.report_snapshot.output_dir_text = (dir / "out").string();
  job.report_snapshot.selected_txt_files = {"a.txt", "b.txt"};
  job.report_snapshot.application_dir = dir.path();
  return job;
}

TEST(ConversionWorker, PostsPhasesProgressAndDone) {
  TempDir dir;
  copy_samples(dir);
  fs::create_directories(dir / "out");
  auto job = conversion_job(dir, {"xlsx", "csv"});
  auto channel = job.events;
  conversion_worker(job);
  const auto events = all_events(*channel);
  ASSERT_FALSE(events.empty());

  ASSERT_EQ(events.front().type, UiEventType::ConversionPhase);
  // Comparing the whole dump pins the member set as well as the values: the parsing phase carries
  // no report_names yet.
  EXPECT_EQ(phase_document(events.front()).dump(),
            R"({"file_count":2,"format_count":2,"format_index":0,"output_format":"xlsx,csv","status":"parsing"})");
  // The document is overwritten on every match, so the checks below look at the last writing phase
  // posted.
  std::optional<Json> writing;
  double highest = 0;
  for (const auto& event : events) {
    if (event.type == UiEventType::ConversionPhase && phase_document(event)["status"].as_string() == "writing") {
      writing = phase_document(event);
    }
    if (event.type == UiEventType::Progress) highest = std::max(highest, std::get<ProgressUpdate>(event.payload).percent);
  }
  ASSERT_TRUE(writing.has_value());
  EXPECT_EQ((*writing)["output_format"].as_string(), "xlsx,csv");
  EXPECT_EQ((*writing)["format_count"].as_int64(), 2);
  EXPECT_EQ((*writing)["format_index"].as_int64(), 0);
  EXPECT_EQ((*writing)["file_count"].as_int64(), 2);
  // The sample files hold more reports than this; the phase names just the selected one.
  EXPECT_EQ((*writing)["report_names"].dump(), R"(["小区信息"])");
  EXPECT_LE(highest, 90.0) << "the job's bands reach the converter";

  ASSERT_EQ(events.back().type, UiEventType::Done);
  const auto& done = *std::get<std::shared_ptr<const DonePayload>>(events.back().payload);
  EXPECT_EQ(done.started_at_ns, 12345);
  EXPECT_EQ(split_mode_name(done.split_mode), "partial");
  ASSERT_EQ(done.summaries.size(), 2u);
  // The summary follows the order of the formats. The workbook is named by its file, while CSV
  // gives a count, here 1 because a single report is selected. The text after this prefix is not
  // checked.
  EXPECT_EQ(done.summary_text.rfind("导出完成，已按勾选顺序生成以下结果：\nXLSX：r.xlsx\nCSV：1 个数据文件", 0), 0u)
      << done.summary_text;
  EXPECT_TRUE(fs::exists(dir / "out/r.xlsx"));
}

class ConversionWorkerStatistics : public mml::testing::LocalStoreTest {};

// The worker, not the GUI thread, records the run in this machine's parse
// statistics and hands them over with its end; without a client it records
// nothing.
TEST_F(ConversionWorkerStatistics, TheWorkerRecordsTheRunAndHandsTheAveragesOver) {
  TempDir dir;
  copy_samples(dir);
  fs::create_directories(dir / "out");
  auto cloud = std::make_shared<CloudClient>("Tabrix", "2.1.10", "", "");
  // The run without a client has to come first. After the other run the store holds a record, and
  // the check that nothing was recorded would fail.
  for (const bool with_client : {false, true}) {
    auto job = conversion_job(dir, {"csv"});
    if (with_client) job.cloud = cloud;
    auto channel = job.events;
    conversion_worker(job);
    const auto events = all_events(*channel);
    ASSERT_EQ(events.back().type, UiEventType::Done);
    const auto& done = *std::get<std::shared_ptr<const DonePayload>>(events.back().payload);
    if (!with_client) {
      EXPECT_TRUE(done.local_parse_perf.is_null());
      EXPECT_TRUE(cloud->local_state()["local_parse_perf"].is_null()) << "nothing recorded without a client";
      continue;
    }
    // The averages in the Done event must equal what was stored, so the receiver need not read the
    // store again. Dumps are compared to cover all members at once.
    const Json recorded = cloud->local_state()["local_parse_perf"];
    EXPECT_GT(recorded["bytes"].as_double(), 0.0);
    EXPECT_EQ(done.local_parse_perf.dump(), recorded.dump());
  }
}

// An export that fails ends with its error and leaves the statistics as they
// were.
TEST_F(ConversionWorkerStatistics, AFailedExportRecordsNothing) {
  TempDir dir;
  // b.txt is left out on purpose: the job still lists it, and the missing input makes the export
  // fail.
  fs::copy_file(fs::path(MML_SOURCE_DIR) / "examples/site_a.txt", dir / "a.txt");
  fs::create_directories(dir / "out");
  auto cloud = std::make_shared<CloudClient>("Tabrix", "2.1.10", "", "");
  auto job = conversion_job(dir, {"db"});  // b.txt does not exist
  job.cloud = cloud;
  auto channel = job.events;
  conversion_worker(job);
  ASSERT_EQ(all_events(*channel).back().type, UiEventType::Error);
  EXPECT_TRUE(cloud->local_state()["local_parse_perf"].is_null());
}

TEST(ConversionWorker, FailureNamesItsReport) {
  TempDir dir;
  fs::copy_file(fs::path(MML_SOURCE_DIR) / "examples/site_a.txt", dir / "a.txt");
  fs::create_directories(dir / "out");
  auto job = conversion_job(dir, {"db"});  // b.txt does not exist
  auto channel = job.events;
  conversion_worker(job);
  const auto events = all_events(*channel);
  ASSERT_EQ(events.back().type, UiEventType::Error);
  const std::string text = std::get<std::string>(events.back().payload);
  EXPECT_EQ(text.rfind("conversion failed: ", 0), 0u) << text;
  const auto at = text.find("\n[LocalLog] ");
  ASSERT_NE(at, std::string::npos) << text;
  ASSERT_EQ(text.back(), '\n');
  // The marker "\n[LocalLog] " is 12 characters long, so the path starts at at + 12. The text ends
  // with a newline, which takes one more off the length, hence size - at - 13.
  const fs::path report = text.substr(at + 12, text.size() - at - 13);
  EXPECT_EQ(report.parent_path(), dir / "out");
  // The report lists the names from the job's snapshot, which are bare file names, and not the
  // full paths in txt_files.
  EXPECT_NE(mml_test::read_bytes(report).find("SelectedTxtFiles:\n- a.txt\n- b.txt\n"), std::string::npos);
  // A task ends with one outcome: after an Error there must be no Done, wherever in the sequence
  // it might appear.
  for (const auto& event : events) EXPECT_NE(event.type, UiEventType::Done);
}

// A report wider than a database table may be is refused before any output
// is written: the workbook and the CSV files of the same run would otherwise
// replace their old selves in a run that fails.
TEST(ConversionWorker, AReportTooWideForTheDatabaseWritesNoOutput) {
  TempDir dir;
  std::string head = " c0";
  std::string row = " v0";
  // The names run from c0 to c1997, which is 1998 columns; with the three leading ones that makes
  // 2001, one over the limit. Header and row grow together, two spaces between columns, so that
  // they stay the same width.
  for (int i = 1; i < 1998; ++i) {  // with the three leading columns, one beyond SQLite's 2000
    head += "  c" + std::to_string(i);
    row += "  v" + std::to_string(i);
  }
  write_capture(dir, "a.txt",
                "批处理结果\n==========成功命令==========\n\n+++    NE_A        2024-05-06 10:11:12\n"
                "%%/*1*/LST WIDE:;%%\nRETCODE = 0  执行成功\n\nWIDE\n----\n" +
                    head + "\n" + row + "\n(结果个数 = 1)\n\n---    END\n");
  fs::create_directories(dir / "out");
  // The old content is a marker: if the workbook were opened for writing, even briefly, these
  // three bytes would be gone.
  write_bytes(dir / "out/r.xlsx", "old");
  // The database stands last, so a check made when its turn came would find the CSV files and the
  // workbook already written.
  auto job = conversion_job(dir, {"csv", "xlsx", "db"});
  job.txt_files = {dir / "a.txt"};
  // With no report selected the run still reaches WIDE, so an empty selection does not filter
  // reports out.
  job.selected_reports = {};
  auto channel = job.events;
  conversion_worker(job);
  const auto events = all_events(*channel);
  ASSERT_EQ(events.back().type, UiEventType::Error);
  const std::string text = std::get<std::string>(events.back().payload);
  EXPECT_EQ(text.rfind("conversion failed: too many columns for a sqlite table: WIDE: at least 2001 columns, at most 2000\n", 0), 0u)
      << text;
  EXPECT_EQ(mml_test::read_bytes(dir / "out/r.xlsx"), "old");
  for (const auto& entry : fs::directory_iterator(dir / "out")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "r.xlsx" || name.rfind("parser_error_", 0) == 0) << name;  // no CSV, no database
  }
}

// An output where a FIFO stands, the workbook's or a report's CSV file, is
// refused before any output is written; the FIFO stays and nothing waits on
// it.
TEST(ConversionWorker, AnOutputOnAFifoWritesNoOutput) {
  struct Case {
    const char* name;
    const char* fifo;
    std::string what;
  };
  // Each case blocks one of the two formats in the job. The CSV file's name is the selected
  // report's, not the placeholder path from conversion_job.
  const Case cases[] = {
      {"the workbook", "r.xlsx", "cannot create zip output"},
      {"a report's CSV file", "小区信息.csv", "cannot create file for writing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    copy_samples(dir);
    fs::create_directories(dir / "out");
    const fs::path fifo = dir / "out" / c.fifo;
    // Opening a FIFO for writing normally blocks until a reader opens it. There is no reader here,
    // so a converter that opened the path before checking its kind would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto job = conversion_job(dir, {"csv", "xlsx"});
    auto channel = job.events;
    conversion_worker(job);
    const auto events = all_events(*channel);
    ASSERT_EQ(events.back().type, UiEventType::Error);
    const std::string text = std::get<std::string>(events.back().payload);
    EXPECT_EQ(text.rfind("conversion failed: " + c.what + ": " + fifo.string() + ": not a regular file\n", 0), 0u)
        << text;
    EXPECT_TRUE(fs::is_fifo(fifo));
    // The folder may hold the FIFO and the error report. Anything else would be output of the
    // other format, written before the refusal.
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == c.fifo || name.rfind("parser_error_", 0) == 0) << name;
    }
  }
}

// Closing the window stops a running export; the failure that follows is
// the exit's, and no report of it is left in the user's folders. While the window still reads the channel, the task still ends
// with its bare error.
TEST(ConversionWorker, AFailureAfterTheExitBeganWritesNoReport) {
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "channel closed" : "exit begun");
    TempDir dir;
    fs::copy_file(fs::path(MML_SOURCE_DIR) / "examples/site_a.txt", dir / "a.txt");
    fs::create_directories(dir / "out");
    auto job = conversion_job(dir, {"db"});  // b.txt does not exist
    auto channel = job.events;
    // Both calls make exit_begun() true, but after close() the events are dropped, while after
    // begin_exit() they can still be taken.
    closed ? channel->close() : channel->begin_exit();
    EXPECT_TRUE(channel->exit_begun());
    conversion_worker(job);
    const auto events = all_events(*channel);
    if (closed) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.back().type, UiEventType::Error);
      const std::string text = std::get<std::string>(events.back().payload);
      EXPECT_EQ(text.rfind("conversion failed: ", 0), 0u) << text;
      EXPECT_EQ(text.find("[LocalLog]"), std::string::npos) << text;
    }
    // The search is recursive because a report could land in out, the output folder, or one level
    // up in application_dir.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind("parser_error_", 0), std::string::npos) << entry.path();
    }
  }
}

TEST(ConversionWorker, ReportThatCannotBeWrittenLeavesTheBareText) {
  TempDir dir;
  // blocker is a regular file, so no folder can be made below it and no file created in it. That
  // rules out both places a report could go, the output folder and application_dir.
  write_bytes(dir / "blocker", "");
  auto job = conversion_job(dir, {"db"});
  // An empty input list makes the conversion fail with a fixed message, so the whole text can be
  // compared, and no [LocalLog] line may follow it.
  job.txt_files = {};
  job.report_snapshot.output_dir_text = (dir / "blocker/out").string();
  job.report_snapshot.application_dir = dir / "blocker";
  auto channel = job.events;
  conversion_worker(job);
  const auto events = all_events(*channel);
  ASSERT_EQ(events.back().type, UiEventType::Error);
  EXPECT_EQ(std::get<std::string>(events.back().payload), "conversion failed: 没有找到可转换的 TXT 文件。");
}

TEST(ConversionWorker, AClosedChannelTakesNothingFromARunningExport) {
  TempDir dir;
  copy_samples(dir);
  fs::create_directories(dir / "out");
  auto job = conversion_job(dir, {"xlsx", "csv", "db"});
  // The channel is copied out first because the job is moved into the thread on the next line.
  auto channel = job.events;
  std::thread worker(conversion_worker, std::move(job));
  // The close may fall before the worker's first event or in the middle of the export; the result
  // must be the same either way.
  channel->close();  // what the window's destructor does
  // Joining first means no event can still be on its way when the channel is read, and the
  // temporary folder outlives the export that writes to it.
  worker.join();
  EXPECT_TRUE(channel->take_events().empty());
}

TEST(WorkerStart, AThreadThatCannotStartEndsTheTaskWithError) {
  TempDir dir;
  EventChannel channel;
  ErrorReportSnapshot snapshot;
  snapshot.application_dir = dir.path();
  bool ran = false;
  // The last argument stands in for the real thread start and throws what std::thread throws when
  // no thread can be created. start_detached_worker must catch it and post the Error itself, since
  // the task that would otherwise report its end never runs.
  start_detached_worker([&] { ran = true; }, channel, "scan failed: ", snapshot,
                        [](std::function<void()>) {
                          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                        });
  EXPECT_FALSE(ran);
  auto events = channel.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, UiEventType::Error);
  const std::string text = std::get<std::string>(events[0].payload);
  EXPECT_EQ(text.rfind("scan failed: ", 0), 0u);
  // The snapshot has no output folder, so the report is written to application_dir.
  EXPECT_NE(text.find("\n[LocalLog] " + dir.path().string() + "/parser_error_"), std::string::npos) << text;
}

}  // namespace
}  // namespace mml::app
