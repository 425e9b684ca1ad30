// Task error reports: where they go, what they hold, a full disk, and the
// repair of log text.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "app/tasks/error_report.h"
#include "conversion/output_naming.h"
#include "tests/engine/engine_test_support.h"

namespace mml::app {
namespace {

namespace fs = std::filesystem;
using mml_test::read_bytes;
using mml_test::TempDir;
using mml_test::to_gb18030;
using mml_test::write_bytes;

// Follows a task failure from the snapshot of its settings to what the user gets: the report's
// text, the folder it is written to, and the cause shown in the failure dialog. snapshot_in only
// names folders below the temporary directory; a test creates those it needs, and so decides which
// candidates can take a report. The later tests are tables that pin how failure text is decoded,
// shortened and escaped.
ErrorReportSnapshot snapshot_in(const TempDir& dir) {
  ErrorReportSnapshot s;
  s.input_dir_text = (dir / "in").string();
  s.output_dir_text = (dir / "out").string();
  s.result_name_text = "  周报 ";
  s.split_mode = SplitMode::all;
  s.compress_output = true;
  s.formats = {"xlsx", "db"};
  s.selected_txt_files = {"a.txt", "b.txt"};
  s.selected_reports = {"小区信息"};
  s.planned_outputs = {(dir / "out/周报.xlsx").string(), (dir / "out/周报.db").string()};
  s.application_dir = dir / "app";
  return s;
}

TEST(ErrorReport, FileNameAndText) {
  // Only the length and the leading "19" are checked, as time 0 falls on 1969-12-31 in time zones
  // west of Greenwich and on 1970-01-01 elsewhere. Both dates give a name of the same length.
  EXPECT_EQ(error_report_file_name(0).size(), std::string("parser_error_19700101_000000.log").size());
  EXPECT_EQ(error_report_file_name(0).rfind("parser_error_19", 0), 0u);
  ErrorReportSnapshot s;
  // The white space around the fields must vanish from the report: " /data/in\t" becomes
  // "/data/in" and "r\n" becomes "r".
  s.input_dir_text = " /data/in\t";
  s.output_dir_text = "";
  s.result_name_text = "r\n";
  s.split_mode = SplitMode::partial;
  s.compress_output = false;
  s.formats = {"xlsx", "csv"};
  s.selected_txt_files = {"a.txt"};
  s.planned_outputs = {"/data/out/r.xlsx"};
  // White space at the end of the failure text is dropped, while the indent of "  line two" inside
  // it stays. Empty values and lists keep their label or heading, so the layout is the same for
  // every report.
  EXPECT_EQ(error_report_text(s, "conversion failed: boom\n  line two \n \t\r\n", "2026-01-02T03:04:05+08:00"),
            "App: Tabrix\n"
            "GeneratedAt: 2026-01-02T03:04:05+08:00\n"
            "InputDir: /data/in\n"
            "OutputDir: \n"
            "OutputNameField: r\n"
            "SplitMode: partial\n"
            "FileCompression: no\n"
            "OutputFormats: xlsx, csv\n"
            "SelectedTxtCount: 1\n"
            "SelectedReportCount: 0\n"
            "\n"
            "PlannedOutputs:\n"
            "- /data/out/r.xlsx\n"
            "\n"
            "SelectedTxtFiles:\n"
            "- a.txt\n"
            "\n"
            "SelectedReports:\n"
            "\n"
            "Traceback:\n"
            "conversion failed: boom\n  line two\n"
            "\n");
}

TEST(ErrorReport, Folders) {
  TempDir dir;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  write_bytes(dir / "out/result.xlsx", "x");
  const fs::path app = dir / "app";
  fs::create_directories(app);
  struct Case {
    const char* name;
    std::string output, input;
    std::vector<fs::path> folders;
  };
  // Candidates come in the order output, input, application; blank fields are skipped and a
  // repeated folder is listed once. A path that is no folder gives its parent, even one that does
  // not exist: "gone/deeper" yields "gone", though neither was created.
  const Case cases[] = {
      {"output, input, application", (dir / "out").string(), (dir / "in").string(), {dir / "out", dir / "in", app}},
      {"empty output field", "", (dir / "in").string(), {dir / "in", app}},
      {"both empty", " ", "", {app}},
      {"output names a file", (dir / "out/result.xlsx").string(), "", {dir / "out", app}},
      {"missing folder: its parent", (dir / "gone/deeper").string(), "", {dir / "gone", app}},
      {"the same folder spelt twice", (dir / "in").string() + "//", dir.path().string() + "//in", {dir / "in/", app}},
      {"application folder already listed", app.string(), "", {app}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorReportSnapshot s;
    s.output_dir_text = c.output;
    s.input_dir_text = c.input;
    s.application_dir = app;
    const auto folders = error_report_folders(s);
    // Must stop the case on a mismatch, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(folders.size(), c.folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
      // Normalising folds "in//" into "in/" but keeps the trailing slash, and "in/" and "in" are
      // unequal paths. The row with two spellings therefore expects "in/", the form of the output
      // field, which comes first.
      EXPECT_EQ(folders[i].lexically_normal(), c.folders[i].lexically_normal());
    }
  }
}

TEST(ErrorReport, WritesIntoTheFirstFolderThatTakesIt) {
  TempDir dir;
  fs::create_directories(dir / "in");
  // A regular file in the place of a parent folder makes creation below it fail for any user, root
  // included, which permission bits would not do.
  write_bytes(dir / "blocker", "a file where a folder would have to be");
  ErrorReportSnapshot s = snapshot_in(dir);
  s.output_dir_text = (dir / "blocker/out").string();
  const auto path = write_error_report(s, "scan failed: x");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->parent_path(), dir / "in");
  const std::string text = read_bytes(*path);
  // The snapshot holds the name as "  周报 ", so this also shows the trimming on the way to the
  // file.
  EXPECT_NE(text.find("OutputNameField: 周报\n"), std::string::npos);
  EXPECT_NE(text.find("SelectedTxtFiles:\n- a.txt\n- b.txt\n"), std::string::npos);
  EXPECT_NE(text.find("Traceback:\nscan failed: x\n\n"), std::string::npos);

  // The input field stays empty and both other candidates lie below the blocking file, so no
  // folder is left to take the report.
  ErrorReportSnapshot nowhere;
  nowhere.output_dir_text = (dir / "blocker/x").string();
  nowhere.application_dir = dir / "blocker/app";
  EXPECT_FALSE(write_error_report(nowhere, "x").has_value());
}

TEST(ErrorReport, AFullDiskLeavesNoTruncatedReport) {
  TempDir dir;
  ErrorReportSnapshot s = snapshot_in(dir);
  // All three folders exist beforehand, so the only obstacle is the size limit and each of them
  // can be tried.
  for (const char* folder : {"out", "in", "app"}) fs::create_directories(dir / folder);
  // The limit applies to a whole process, and its lowered hard value cannot be raised again
  // without privilege, so it is set in a child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With the default action the first write past the limit would kill the child; ignored, the
    // signal lets that write fail with EFBIG, which the report writer can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are 64 bytes, while the failure text alone has 400, so no report can
    // fit.
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The result travels back as the exit status: 0 for no path, 1 for a path. Leaving through
    // _exit keeps the child from running the remaining tests and from destroying its copy of the
    // TempDir, whose folders the parent still inspects.
    const auto path = write_error_report(s, std::string(400, 'e'));
    ::_exit(path.has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status below has a meaning only when the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a report that could not be written whole is not reported as written";
  for (const char* folder : {"out", "in", "app"}) {
    // Every folder is checked, as each failed attempt has to remove its own partial file, not just
    // the last one.
    EXPECT_TRUE(fs::is_empty(dir / folder)) << "partial report left in " << folder;
  }
}

TEST(ErrorReport, RepairUtf8Text) {
  const std::string gbk_line = to_gb18030("解析失败：文件不存在");
  // Text that is already UTF-8 must come back unchanged; only the GB18030 bytes are converted.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"已是 UTF-8", "已是 UTF-8"},
      {gbk_line, "解析失败：文件不存在"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(repair_utf8_text(in), out);
}

TEST(ErrorReport, FailureDialogText) {
  // This sentence says that a log was written, so the row without a report expects the shorter
  // "任务失败。" and no log line.
  const std::string sentence = "任务失败，详细信息已经写入日志。";
  const fs::path report = "/data/out/parser_error_20240506_101112.log";
  const std::string long_cause(400, 'x');
  struct Case {
    const char* name;
    std::string failure;
    std::optional<fs::path> report;
    std::string expected;
  };
  // The log path comes from the report argument; the "[LocalLog]" line in the failure text, which
  // names another file, is dropped. Line breaks inside the file name are shown as "\n" and "\r\n"
  // escapes, so the system's reason after them is still found and translated. The line on finished
  // outputs is kept whole below the cause. A cause of 400 characters is cut to 300 and an
  // ellipsis.
  const Case cases[] = {
      {"cause and report", "conversion failed: cannot open b.txt\n[LocalLog] /data/out/parser_error_1.log\n", report,
       sentence + "\n原因：conversion failed: cannot open b.txt\n日志文件：" + report.string()},
      {"no report written: no log named", "scan failed: boom\r\nmore", std::nullopt, "任务失败。\n原因：scan failed: boom"},
      {"no cause", "\n", report, sentence + "\n日志文件：" + report.string()},
      {"a GB18030 cause", to_gb18030("解析失败：文件不存在"), report,
       sentence + "\n原因：解析失败：文件不存在\n日志文件：" + report.string()},
      {"an over-long cause", long_cause, report,
       sentence + "\n原因：" + std::string(300, 'x') + "\u2026\n日志文件：" + report.string()},
      {"a file name with line breaks keeps the reason",
       "conversion failed: cannot open input file: /data/L\n1\r\n2.txt: No such file or directory\n[LocalLog] "
       "/data/out/parser_error_1.log\n",
       report,
       sentence + "\n原因：找不到文件或文件夹：\n/data/L\\n1\\r\\n2.txt\n日志文件：" + report.string()},
      {"outputs finished before the failure are named",
       "conversion failed: zip write failed: /data/out/r.xlsx: No space left on device\n" +
           std::string(kFinishedOutputsLead) + "CSV 2 个数据文件（a.csv、b.csv）位于 /data/out\n[LocalLog] "
           "/data/out/parser_error_1.log\n",
       report,
       sentence + "\n原因：磁盘空间不足，无法写入：\n/data/out/r.xlsx\n" +
           kFinishedOutputsLead + "CSV 2 个数据文件（a.csv、b.csv）位于 /data/out\n日志文件：" + report.string()},
  };
  for (const Case& c : cases) EXPECT_EQ(task_failure_dialog_text(c.failure, c.report), c.expected) << c.name;
}

// The cause keeps its end, the system's reason, whatever paths it holds;
// a parse folder's path names what the user chose.
TEST(ErrorReport, FailureCauseLine) {
  const std::string name(4000, 'n');
  const std::string ellipsis = "\u2026";
  const std::string prose(400, 'p');
  const std::string long_reason(200, 'r');
  struct Case {
    const char* name;
    std::string cause;
    std::string expected;
  };
  // A long path shrinks to 160 characters, ellipsis included: 10 + 59 + 1 + 85 + 5 for the staged
  // output, 6 + 61 + 1 + 92 for the bracketed one. The parse folder and its "outputs" part are
  // taken out first; a table directly inside it is reported as the folder around it, while
  // "mml_parse_old", without the three numbers, stays. The whole line keeps 300 characters besides
  // the ellipsis: 14 of "cannot export ", 266 of prose and 20 of the reason. A reason too long to
  // keep is cut at its end instead: 3 + 200 + 97.
  const Case cases[] = {
      {"short path", "cannot open input file: /data/a.txt: No such file or directory",
       "cannot open input file: /data/a.txt: No such file or directory"},
      {"staged output of a 4,000-character name",
       "conversion failed: cannot create zip output: /data/out/mml_parse_1712_42_0/outputs/" + name +
           ".xlsx: File name too long",
       "conversion failed: cannot create zip output: /data/out/" + std::string(59, 'n') + ellipsis +
           std::string(85, 'n') + ".xlsx: File name too long"},
      {"table inside a parse folder", "cannot write table: /data/out/mml_parse_1712_42_3/t_3.bin: No space left on device",
       "cannot write table: /data/out: No space left on device"},
      {"staging folder at the root", "cannot create file: /mml_parse_1_2_3/outputs/a.csv: Read-only file system",
       "cannot create file: /a.csv: Read-only file system"},
      {"a folder named with brackets", "cannot create file: /data/月报[1]/mml_parse_1_2_3/outputs/a.csv: Permission denied",
       "cannot create file: /data/月报[1]/a.csv: Permission denied"},
      {"a user's folder named alike", "cannot create file: /data/mml_parse_old/a.csv: Permission denied",
       "cannot create file: /data/mml_parse_old/a.csv: Permission denied"},
      {"bracketed path after the reason",
       "filesystem error: cannot create directories: File name too long [/data/" + name + "]",
       "filesystem error: cannot create directories: File name too long [/data/" + std::string(61, 'n') + ellipsis +
           std::string(92, 'n') + "]"},
      {"long text before the reason", "cannot export " + prose + ": File name too long",
       "cannot export " + std::string(300 - 14 - 20, 'p') + ellipsis + ": File name too long"},
      {"long reason", "x: " + long_reason + long_reason, "x: " + long_reason + std::string(97, 'r') + ellipsis},
      {"control characters in a path", "cannot open /data/a\x1b\tb\u2028c.txt: Permission denied",
       "cannot open /data/a\\x1B\\tb\\u2028c.txt: Permission denied"},
      {"direction overrides and isolates in a path",
       "cannot open /data/\u202Etxt.exe\u2066a\u2069\u200F: Permission denied",
       "cannot open /data/\\u202Etxt.exe\\u2066a\\u2069\\u200F: Permission denied"},
  };
  // Control characters and direction marks are expected as visible escapes, because raw ones could
  // break the line or reorder the file name on screen.
  for (const Case& c : cases) EXPECT_EQ(failure_cause_line(c.cause), c.expected) << c.name;
}

}  // namespace
}  // namespace mml::app
