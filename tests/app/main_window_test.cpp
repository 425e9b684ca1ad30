// The main window end to end: start states, the scan and its lists, exports
// compared with mmltool's, the estimate of a second export, refusals,
// failures, window states and the skin.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTranslator>

#include "app/start/graphical_setup.h"
#include "app/tasks/task_workers.h"
#include "cloud/cloud_client.h"
#include "engine/output_staging.h"
#include "conversion/output_naming.h"
#include "foundation/encoding.h"
#include "foundation/time_helpers.h"
#include "tests/engine/engine_test_support.h"
#include "tools/capture_generator.h"
#include "ui/caption_bar.h"
#include "ui/caption_button.h"
#include "ui/marquee_bar.h"
#include "ui/scrollable_check_group.h"
#include "ui/select_all_check_box.h"
#include "ui/skin_manager.h"
#include "ui/skin_switch_button.h"
#include "ui/taskbar_water_progress.h"
#include "ui/wrapping_label.h"
#include "window_test_support.h"

namespace mml::app::test {

using ui::ChecklistItem;
using ui::ScrollableCheckGroup;
using ui::SkinManager;
namespace {

namespace fs = std::filesystem;

std::vector<std::string> row_texts(const ScrollableCheckGroup* group, bool ticked_only = false) {
  std::vector<std::string> texts;
  for (int i = 0; i < group->row_count(); ++i) {
    if (!ticked_only || group->is_checked(i)) texts.push_back(group->text(i).toStdString());
  }
  return texts;
}

// The widget showing the row of that text, scrolled into view to be clicked.
ChecklistItem* row_named(ScrollableCheckGroup* group, const std::string& text) {
  for (int i = 0; i < group->row_count(); ++i) {
    if (group->text(i).toStdString() == text) return group->shown_row(i);
  }
  return nullptr;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry of an XLSX package as text: equal packages hold equal cells
// (the zip's own time stamps are left out).
std::map<std::string, std::string> xlsx_entries(const fs::path& xlsx) {
  std::map<std::string, std::string> entries;
  QProcess list;
  list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), QString::fromStdString(xlsx.string())});
  list.waitForFinished();
  for (const QByteArray& name : list.readAllStandardOutput().split('\n')) {
    if (name.isEmpty() || name == "docProps/core.xml") continue;
    QProcess read;
    read.start(QStringLiteral("unzip"), {QStringLiteral("-p"), QString::fromStdString(xlsx.string()), QString(name)});
    read.waitForFinished();
    entries[name.toStdString()] = read.readAllStandardOutput().toStdString();
  }
  return entries;
}

std::map<std::string, std::string> csv_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".csv") files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// An output folder holding r.xlsx ("old") and r.db ("old db") from an
// earlier export.
fs::path earlier_outputs(const QString& home) {
  const fs::path out = fs::path(home.toStdString()) / "out";
  fs::create_directories(out);
  mml_test::write_bytes(out / "r.xlsx", "old");
  mml_test::write_bytes(out / "r.db", "old db");
  return out;
}

TEST_F(WindowTest, StartStates) {
  EXPECT_TRUE(widgets().split_mode_buttons.at("partial")->isChecked());
  EXPECT_FALSE(widgets().split_mode_buttons.at("all")->isChecked());
  EXPECT_TRUE(widgets().format_buttons.at("csv")->isChecked());
  EXPECT_FALSE(widgets().format_buttons.at("xlsx")->isChecked());
  EXPECT_TRUE(widgets().compress_buttons.at("no")->isChecked());
  EXPECT_EQ(widgets().result_name_edit->text().toStdString(), "CSV格式自动按报表名生成");
  EXPECT_FALSE(widgets().result_name_edit->isEnabled());
  EXPECT_EQ(widgets().txt_select_all->checkState(), Qt::Unchecked);
  EXPECT_FALSE(widgets().status_label->isVisible());
  EXPECT_FALSE(widgets().log_view->isVisible());
  EXPECT_EQ(window->minimumSize(), QSize(1180, 720).boundedTo(window->screen()->availableGeometry().size()));
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);

  click(widgets().format_buttons.at("xlsx"));
  const std::string name = widgets().result_name_edit->text().toStdString();
  EXPECT_EQ(name.rfind("导出", 0), 0u) << "a fresh default name replaces the hint";
  EXPECT_TRUE(widgets().result_name_edit->isEnabled());
  click(widgets().split_mode_buttons.at("partial"));
  EXPECT_TRUE(widgets().split_mode_buttons.at("partial")->isChecked()) << "clicking the chosen mode keeps it";
  click(widgets().compress_buttons.at("yes"));
  EXPECT_EQ(probe().compress_choice(), "yes");
  EXPECT_FALSE(widgets().compress_buttons.at("no")->isChecked());
}

TEST_F(WindowTest, ScanFillsListsAndKeepsReportTicks) {
  const fs::path folder = sample_folder();
  mml_test::write_bytes(folder / "empty.txt", "nothing here\n");
  widgets().input_dir_edit->setText(QString::fromStdString("  " + folder.string() + "/ \t"));
  click(widgets().scan_button);
  ASSERT_TRUE(wait_for([this] { return !probe().busy(); }));
  EXPECT_EQ(widgets().input_dir_edit->text().toStdString(), folder.string() + "/");
  EXPECT_EQ(widgets().output_dir_edit->text().toStdString(), folder.string() + "/");
  EXPECT_EQ(row_texts(widgets().txt_group), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(row_texts(widgets().report_group), (std::vector<std::string>{"小区信息", "基站功能", "单板状态"}));
  EXPECT_EQ(row_texts(widgets().report_group, true).size(), 3u);
  EXPECT_EQ(widgets().txt_select_all->checkState(), Qt::Checked);
  EXPECT_TRUE(widgets().scan_button->isEnabled());

  click(row_named(widgets().txt_group, "a.txt")->text_label());
  EXPECT_EQ(row_texts(widgets().report_group), (std::vector<std::string>{"小区信息", "基站功能"}));
  EXPECT_EQ(widgets().txt_select_all->checkState(), Qt::PartiallyChecked);
  click(row_named(widgets().report_group, "基站功能"));
  click(row_named(widgets().txt_group, "a.txt"));
  EXPECT_EQ(row_texts(widgets().report_group), (std::vector<std::string>{"小区信息", "基站功能", "单板状态"}));
  EXPECT_EQ(row_texts(widgets().report_group, true), (std::vector<std::string>{"小区信息", "单板状态"}));
  EXPECT_EQ(widgets().report_select_all->checkState(), Qt::PartiallyChecked);

  click(widgets().report_select_all);
  EXPECT_EQ(row_texts(widgets().report_group, true).size(), 3u) << "2 of 3 ticked: select-all ticks all";
  click(widgets().report_select_all);
  EXPECT_TRUE(row_texts(widgets().report_group, true).empty()) << "all ticked: select-all unticks all";
  click(widgets().txt_select_all);
  EXPECT_TRUE(row_texts(widgets().txt_group, true).empty());
  EXPECT_EQ(widgets().report_group->row_count(), 0);
  click(widgets().txt_select_all);
  EXPECT_EQ(row_texts(widgets().txt_group, true).size(), 2u);
  EXPECT_EQ(row_texts(widgets().report_group, true).size(), 0u) << "remembered unticks survive the rebuild";
  EXPECT_FALSE(widgets().status_label->isVisible());
}

struct ExportCase {
  const char* name;
  std::vector<std::string> formats;  // in the buttons' order
  std::string mode;
  bool compress;
  std::string unticked_file;
  std::string unticked_report;
};

class ExportMatchesTool : public WindowTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportMatchesTool, SameOutputsAsMmltool) {
  const ExportCase& c = GetParam();
  const fs::path folder = sample_folder();
  scan(folder);
  if (!c.unticked_file.empty()) click(row_named(widgets().txt_group, c.unticked_file));
  if (!c.unticked_report.empty()) click(row_named(widgets().report_group, c.unticked_report));
  for (const char* key : {"xlsx", "csv", "db"}) {
    const bool wanted = std::find(c.formats.begin(), c.formats.end(), key) != c.formats.end();
    if (widgets().format_buttons.at(key)->isChecked() != wanted) click(widgets().format_buttons.at(key));
  }
  click(widgets().split_mode_buttons.at(c.mode));
  click(widgets().compress_buttons.at(c.compress ? "yes" : "no"));
  const fs::path gui_out = fs::path(home().toStdString()) / "gui";
  fs::create_directories(gui_out);
  widgets().output_dir_edit->setText(QString::fromStdString(gui_out.string()));
  widgets().result_name_edit->setText(QStringLiteral("weekly.xlsx"));

  std::vector<int> bar_values;
  bool hidden_widgets_shown = false;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    bar_values.push_back(widgets().progress_bar->value());
    hidden_widgets_shown = hidden_widgets_shown || widgets().status_label->isVisible() || widgets().log_view->isVisible();
  });
  sampler.start(10);
  export_now();
  sampler.stop();

  std::vector<std::string> files, reports;
  for (const auto& f : row_texts(widgets().txt_group, true)) files.push_back((folder / f).string());
  for (const auto& r : row_texts(widgets().report_group, true)) reports.push_back(r);
  const fs::path tool_out = fs::path(home().toStdString()) / "tool";
  fs::create_directories(tool_out);
  // Each argument quoted for the shell: TMPDIR may hold blanks.
  const auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (const char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
  };
  std::string command = quoted(std::string(MML_BIN_DIR) + "/mmltool") + " convert";
  for (const auto& format : c.formats) {
    command += " --out-" + format + " " +
               quoted((tool_out / (format == "csv" ? "__csv_auto__.csv" : "weekly." + format)).string());
  }
  std::string selection;
  for (std::size_t i = 0; i < reports.size(); ++i) selection += (i ? "," : "") + reports[i];
  command += " --mode " + c.mode + (c.compress ? " --compress" : "") + " --select " + quoted(selection);
  for (const auto& f : files) command += " " + quoted(f);
  command += " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  for (const auto& format : c.formats) {
    if (format == "csv") {
      const auto gui = csv_files(gui_out), tool = csv_files(tool_out);
      EXPECT_FALSE(gui.empty());
      EXPECT_EQ(gui, tool);
    } else if (format == "xlsx") {
      EXPECT_EQ(xlsx_entries(gui_out / "weekly.xlsx"), xlsx_entries(tool_out / "weekly.xlsx"));
    } else {
      EXPECT_EQ(read_file(gui_out / "weekly.db"), read_file(tool_out / "weekly.db"));
    }
  }

  ASSERT_FALSE(dialogs->seen.empty());
  const SeenDialog& summary = dialogs->seen.back();
  EXPECT_TRUE(summary.text.contains(QStringLiteral("导出完成"))) << summary.text.toStdString();
  EXPECT_TRUE(notice_text().startsWith(QStringLiteral("本次已完成"))) << notice_text().toStdString();
  EXPECT_EQ(widgets().progress_bar->value(), 100);
  const auto first_100 = std::find(bar_values.begin(), bar_values.end(), 100);
  for (auto it = bar_values.begin(); it != first_100; ++it) {
    EXPECT_LE(*it, 99);
    if (it != bar_values.begin()) {
      EXPECT_GE(*it, *(it - 1)) << "the bar never falls";
    }
  }
  EXPECT_TRUE(widgets().scan_button->isEnabled());
  EXPECT_TRUE(widgets().export_button->isEnabled());
  EXPECT_FALSE(hidden_widgets_shown);
  EXPECT_EQ(widgets().result_name_edit->text().toStdString(), c.formats == std::vector<std::string>{"csv"}
                                                                  ? "CSV格式自动按报表名生成"
                                                                  : "weekly");
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportMatchesTool,
                         ::testing::Values(ExportCase{"csv_only", {"csv"}, "partial", false, "", ""},
                                           ExportCase{"xlsx_db_all_compressed", {"xlsx", "db"}, "all", true, "b.txt", ""},
                                           ExportCase{"three_formats_none", {"xlsx", "csv", "db"}, "none", true, "",
                                                      "基站功能"},
                                           ExportCase{"csv_compressed", {"csv", "db"}, "partial", true, "a.txt", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, UsageEventsReachTheServer) {
  scan(sample_folder());
  widgets().output_dir_edit->setText(home() + QStringLiteral("/out"));
  export_now();
  probe().start_usage_flush();
  const auto has = [this](const char* type) {
    const auto types = uploaded_event_types();
    return std::find(types.begin(), types.end(), type) != types.end();
  };
  EXPECT_TRUE(wait_for([&] { return has("export_action") && has("parse_phase_completed"); }, 30000))
      << server->requests_to("/api/usage/report").size() << " uploads";
  EXPECT_TRUE(has("app_open"));
  EXPECT_TRUE(has("scan_action"));
}

TEST_F(WindowTest, SecondExportShowsALocalEstimate) {
  scan(sample_folder());
  widgets().output_dir_edit->setText(home() + QStringLiteral("/out"));
  export_now();
  EXPECT_EQ(log_text().find("数据来源"), std::string::npos) << "no statistics yet";
  click(widgets().export_button);
  EXPECT_TRUE(notice_text().contains(QStringLiteral("预计耗时约"))) << notice_text().toStdString();
  ASSERT_TRUE(wait_for([this] { return !probe().busy(); }));
  EXPECT_NE(log_text().find("数据来源：本机本地累计）。"), std::string::npos) << log_text();
}

// An estimate from slower earlier runs, far above this machine's pace: the
// notice text shows the bar's percentage and always a remaining time. The
// figures themselves depend on the machine's speed; the projection's
// arithmetic is pinned on a made-up clock in the progress estimate's tests.
TEST_F(WindowTest, AnEstimateFarTooHighShowsTheBarAndATime) {
  const fs::path folder = fs::path(home().toStdString()) / "paced";
  fs::create_directories(folder);
  mml::bench::CaptureGenerator(7).write_file(folder / "site.txt", 8 << 20);
  scan(folder);
  ASSERT_TRUE(wait_for([this] { return !probe().startup_sync_running(); }));
  // 100 s per MB: about 15 minutes for this capture.
  Json state = probe().cloud().load_local_state();
  state.set("local_parse_perf", Json::parse(R"({"bytes":1048576,"seconds_parse":80,"seconds_write":20})"));
  probe().cloud().save_local_state(state);
  click(widgets().format_buttons.at("csv"));
  click(widgets().format_buttons.at("db"));
  widgets().output_dir_edit->setText(home() + QStringLiteral("/out"));

  struct Sample {
    int bar;
    QString text;
  };
  std::vector<Sample> samples;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    if (!probe().busy()) return;
    samples.push_back({widgets().progress_bar->value(), notice_text()});
  });
  sampler.start(10);
  export_now();
  sampler.stop();
  EXPECT_NE(log_text().find("数据来源：本机本地累计"), std::string::npos) << "the planted estimate was taken";

  const QRegularExpression figures(QStringLiteral("^正在(?:解析|写入文件)：1个文件，已完成(\\d+)%(?:，预计剩余耗时约(\\d+) (秒|分钟))?$"));
  for (const Sample& sample : samples) {
    const QRegularExpressionMatch match = figures.match(sample.text);
    if (!match.hasMatch()) continue;  // the text before the first step
    const std::string seen = sample.text.toStdString();
    EXPECT_EQ(match.captured(1).toInt(), sample.bar) << seen;
    EXPECT_FALSE(match.captured(2).isEmpty()) << "a time is shown while the export runs: " << seen;
  }
}

TEST_F(WindowTest, RefusalsChangeNothing) {
  click(widgets().scan_button);
  ASSERT_EQ(dialogs->seen.size(), 1u);
  EXPECT_EQ(dialogs->seen[0].kind, QStringLiteral("warning"));
  EXPECT_TRUE(dialogs->seen[0].text.contains(QStringLiteral("请选择输入目录后再进行操作。")));

  // The export's checks, in their order.
  const char* warnings[] = {"请先扫描可解析文件后再进行导出操作。", "请至少勾选一个 TXT 文件。",
                            "请至少勾选一种导出数据。", "请选择输出目录。", "请至少勾选一种导出格式。"};
  click(widgets().export_button);
  scan(sample_folder());
  click(widgets().txt_select_all);
  click(widgets().export_button);
  click(widgets().txt_select_all);
  click(widgets().report_select_all);
  click(widgets().export_button);
  click(widgets().report_select_all);
  widgets().output_dir_edit->setText(QStringLiteral("  "));
  click(widgets().format_buttons.at("csv"));
  click(widgets().export_button);
  widgets().output_dir_edit->setText(home() + QStringLiteral("/out"));
  click(widgets().export_button);
  ASSERT_EQ(dialogs->seen.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(dialogs->seen[i + 1].text.contains(QString::fromUtf8(warnings[i]))) << i;
  }
  EXPECT_FALSE(probe().busy());

  // Busy: every busy widget disabled, direct calls refused.
  click(widgets().format_buttons.at("csv"));
  click(widgets().export_button);
  EXPECT_TRUE(probe().busy());
  for (QWidget* widget : widgets().busy_disabled_widgets) EXPECT_FALSE(widget->isEnabled());
  EXPECT_FALSE(widgets().scan_button->isEnabled());
  // Held off the drain, so the running export cannot end in a dialog's loop.
  probe().event_pump_timer()->stop();
  probe().start_scan();
  probe().start_conversion();
  probe().event_pump_timer()->start();
  ASSERT_EQ(dialogs->seen.size(), 8u);
  EXPECT_TRUE(dialogs->seen[6].text.contains(QStringLiteral("当前已有任务正在运行，请等待完成。")));
  EXPECT_TRUE(dialogs->seen[7].text.contains(QStringLiteral("当前已有任务正在运行，请等待完成。")));
  ASSERT_TRUE(wait_for([this] { return !probe().busy(); }));
}

TEST_F(WindowTest, OverwriteQuestionCancelled) {
  scan(sample_folder());
  const fs::path out = earlier_outputs(home());
  click(widgets().format_buttons.at("csv"));
  click(widgets().format_buttons.at("xlsx"));
  click(widgets().format_buttons.at("db"));
  widgets().output_dir_edit->setText(QString::fromStdString(out.string()));
  widgets().result_name_edit->setText(QStringLiteral("r"));
  dialogs->answers.push_back(0);
  click(widgets().export_button);
  ASSERT_EQ(dialogs->seen.size(), 1u);
  EXPECT_TRUE(dialogs->seen[0].text.contains(QStringLiteral("r.xlsx、r.db 已存在，是否覆盖相关输出？")))
      << dialogs->seen[0].text.toStdString();
  EXPECT_FALSE(probe().busy());
  EXPECT_EQ(read_file(out / "r.xlsx"), "old");
  EXPECT_EQ(read_file(out / "r.db"), "old db");
}

TEST_F(WindowTest, FolderWithoutCaptures) {
  const fs::path folder = fs::path(home().toStdString()) / "empty";
  fs::create_directories(folder);
  scan(folder);
  ASSERT_TRUE(wait_for([this] { return !dialogs->seen.empty(); }));
  EXPECT_EQ(dialogs->seen[0].kind, QStringLiteral("warning"));
  EXPECT_TRUE(dialogs->seen[0].text.contains(QStringLiteral("无有效TXT文件，请核查路径是否正确！")));
  EXPECT_EQ(widgets().status_label->text(), QStringLiteral("无有效TXT文件，请核查路径是否正确！"));
  EXPECT_FALSE(widgets().taskbar_progress->is_active());
}

// The options as the buttons were left, and how the failure report names them.
struct FailedExportCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> clicks;  // (group, key): "split" or "compress"
  const char* report_options;
};

class DeletedCaptureFailsWithAReport : public WindowTest, public ::testing::WithParamInterface<FailedExportCase> {};

TEST_P(DeletedCaptureFailsWithAReport, NamingTheChosenOptions) {
  const FailedExportCase& c = GetParam();
  const fs::path folder = sample_folder();
  scan(folder);
  for (const auto& [group, key] : c.clicks) {
    click((std::string(group) == "split" ? widgets().split_mode_buttons : widgets().compress_buttons).at(key));
  }
  const fs::path out = fs::path(home().toStdString()) / "out";
  widgets().output_dir_edit->setText(QString::fromStdString(out.string()));
  fs::remove(folder / "b.txt");
  export_now();
  EXPECT_EQ(widgets().status_label->text(), QStringLiteral("任务失败，请查看日志。"));
  ASSERT_FALSE(dialogs->seen.empty());
  EXPECT_EQ(dialogs->seen.back().kind, QStringLiteral("error"));
  EXPECT_TRUE(dialogs->seen.back().text.contains(QStringLiteral("任务失败，详细信息已经写入日志。")));
  const std::string log = log_text();
  EXPECT_NE(log.find("conversion failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("\n[LocalLog] " + out.string() + "/parser_error_"), std::string::npos) << log;
  bool found = false;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().filename().string().rfind("parser_error_", 0) != 0) continue;
    found = true;
    const std::string report = read_file(entry.path());
    EXPECT_NE(report.find("SelectedTxtFiles:\n- a.txt\n- b.txt\n"), std::string::npos) << report;
    EXPECT_NE(report.find("OutputFormats: csv\n"), std::string::npos);
    EXPECT_NE(report.find("PlannedOutputs:\n- " + out.string() + "/__csv_auto__.csv\n"), std::string::npos);
    EXPECT_NE(report.find(c.report_options), std::string::npos) << report;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(widgets().export_button->isEnabled());
  EXPECT_FALSE(widgets().taskbar_progress->is_active()) << "a failed task puts the taskbar in its error state";
}

INSTANTIATE_TEST_SUITE_P(
    Options, DeletedCaptureFailsWithAReport,
    ::testing::Values(FailedExportCase{"defaults", {}, "SplitMode: partial\nFileCompression: no\n"},
                      FailedExportCase{"none_compressed", {{"split", "none"}, {"compress", "yes"}},
                                       "SplitMode: none\nFileCompression: yes\n"},
                      FailedExportCase{"all_then_uncompressed",
                                       {{"split", "all"}, {"compress", "yes"}, {"compress", "no"}},
                                       "SplitMode: all\nFileCompression: no\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The test screen (offscreen, 800 x 600) is smaller than the window's
// design: the window opens inside its work area, and every control can be
// reached there, as at 1024 x 768 and in the 1280 x 680 a 40-pixel taskbar
// leaves of 1280 x 720, by scrolling the content if need be. At the design
// size (1180 x 720) and above every control shows without scrolling, and
// from 1024 wide up nothing scrolls sideways. At every size the result name
// shows its whole text, the CSV hint or a name, never only its end.
TEST_F(WindowTest, EveryControlIsReachableOnASmallScreen) {
  const QRect area = window->screen()->availableGeometry();
  ASSERT_LT(area.width(), 1180) << "the test needs a screen smaller than the window's design";
  EXPECT_EQ(window->minimumSize(), QSize(1180, 720).boundedTo(area.size()));
  EXPECT_TRUE(area.contains(window->frameGeometry())) << window->frameGeometry().width() << "x"
                                                       << window->frameGeometry().height();

  const WindowWidgets& w = widgets();
  std::vector<QWidget*> controls = {w.input_dir_edit, w.output_dir_edit, w.result_name_edit, w.scan_button,
                                    w.export_button,  w.progress_bar,    w.txt_group,        w.report_group,
                                    w.txt_select_all, w.report_select_all, w.notice_bar,     w.skin_button,
                                    w.caption_bar->minimize(), w.caption_bar->maximize(), w.caption_bar->close_btn()};
  for (const auto* buttons : {&w.split_mode_buttons, &w.format_buttons, &w.compress_buttons}) {
    for (const auto& [key, button] : *buttons) controls.push_back(button);
  }
  // The folder rows' browse buttons stand beside their fields.
  for (QLineEdit* field : {w.input_dir_edit, w.output_dir_edit}) {
    for (auto* button : field->parentWidget()->findChildren<QPushButton*>()) controls.push_back(button);
  }
  const auto scroller_of = [](QWidget* control) -> QScrollArea* {
    for (QWidget* parent = control->parentWidget(); parent; parent = parent->parentWidget()) {
      if (auto* scroller = qobject_cast<QScrollArea*>(parent)) return scroller;
    }
    return nullptr;
  };
  // Whole, or, for a field wider than the scrolled area, its full height
  // over most of that area's width, enough to click and type into.
  const auto whole_in_window = [&](QWidget* control) {
    const QRect shown = control->visibleRegion().boundingRect();
    const QScrollArea* scroller = scroller_of(control);
    const int room = scroller ? scroller->viewport()->width() : window->width();
    const bool whole = shown == control->rect() || (control->width() > room && shown.width() >= room * 3 / 4 &&
                                                     shown.height() == control->height());
    const QRect in_window(control->mapTo(window.get(), shown.topLeft()), shown.size());
    return control->isVisible() && whole && window->rect().contains(in_window);
  };
  // What a line edit paints its text into: its contents less its text
  // margins and 2 pixels a side; a text wider than that scrolls.
  const auto text_room = [](const QLineEdit* edit) {
    QStyleOptionFrame frame;
    frame.initFrom(edit);
    frame.rect = edit->contentsRect();
    frame.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, edit);
    frame.state |= QStyle::State_Sunken;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &frame, edit);
    return contents.marginsRemoved(edit->textMargins()).width() - 2 * 2;
  };
  const auto text_width = [](const QLineEdit* edit) {
    return static_cast<int>(std::ceil(QFontMetricsF(edit->font()).horizontalAdvance(edit->text()))) + 1;
  };
  auto* const content_scroller = window->findChild<QScrollArea*>(QStringLiteral("contentScroller"));
  ASSERT_NE(content_scroller, nullptr);
  const struct {
    const char* name;
    QSize size;  // empty: as the window opened
    bool scrolls;
  } sizes[] = {
      {"as opened", {}, true},
      {"1024 x 768", {1024, 768}, true},
      {"1100 x 720", {1100, 720}, true},
      {"1280 x 720 less a 40-pixel taskbar", {1280, 680}, true},
      {"the design size", {1180, 720}, false},
      {"1920 x 1040", {1920, 1040}, false},
  };
  for (const auto& size : sizes) {
    if (!size.size.isEmpty()) window->resize(size.size);
    ui::test::settle();
    for (QWidget* control : controls) {
      if (size.scrolls) {
        // Brought into view as a scroll to it would: its far corner, then
        // its near one, so all of it when it fits. (ensureWidgetVisible
        // brings only a field's text cursor.)
        if (QScrollArea* scroller = scroller_of(control)) {
          const QPoint at = control->mapTo(scroller->widget(), QPoint(0, 0));
          scroller->ensureVisible(at.x() + control->width(), at.y() + control->height(), 0, 0);
          scroller->ensureVisible(at.x(), at.y(), 0, 0);
        }
        ui::test::settle();
      }
      const QRect shown = control->visibleRegion().boundingRect();
      const QRect at(control->mapTo(window.get(), QPoint(0, 0)), control->size());
      EXPECT_TRUE(whole_in_window(control)) << size.name << ": " << control->metaObject()->className() << " at "
                                            << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
                                            << ", shown " << shown.x() << "," << shown.y() << " " << shown.width()
                                            << "x" << shown.height();
    }
    if (window->width() >= 1024) {
      EXPECT_FALSE(content_scroller->horizontalScrollBar()->isVisible()) << size.name << ": the content scrolls sideways";
    }
    QLineEdit* name = w.result_name_edit;
    EXPECT_EQ(name->text(), QString::fromUtf8(kCsvResultNameHint)) << size.name;
    EXPECT_GE(text_room(name), text_width(name)) << size.name << ": the CSV hint";
    // A file format shows the default name, or a name typed of that length.
    click(w.format_buttons.at("xlsx"));
    EXPECT_TRUE(name->isEnabled()) << size.name;
    EXPECT_GE(text_room(name), text_width(name)) << size.name << ": " << name->text().toStdString();
    name->setText(QString::fromUtf8("华东区月度报表_2026-12"));
    EXPECT_GE(text_room(name), text_width(name)) << size.name << ": " << name->text().toStdString();
    click(w.format_buttons.at("xlsx"));
  }
}

// The failure dialog names the cause and the report's full path: in the
// output folder, or in the input folder when the output folder cannot be made.
TEST_F(WindowTest, FailureDialogNamesCauseAndReport) {
  struct Case {
    const char* name;
    std::string output;      // relative to home
    std::string report_dir;  // relative to home
  };
  const fs::path home_dir = home().toStdString();
  mml_test::write_bytes(home_dir / "a_file", "not a folder");
  const Case cases[] = {
      {"output folder", "out", "out"},
      {"output folder under a file", "a_file/out", "in_2"},
  };
  int round = 0;
  for (const Case& c : cases) {
    const fs::path folder = sample_folder("in_" + std::to_string(++round));
    scan(folder);
    widgets().output_dir_edit->setText(QString::fromStdString((home_dir / c.output).string()));
    fs::remove(folder / "b.txt");
    const std::size_t before = dialogs->seen.size();
    export_now();
    ASSERT_EQ(dialogs->seen.size(), before + 1) << c.name;
    EXPECT_EQ(dialogs->seen.back().kind, QStringLiteral("error")) << c.name;
    const std::string text = dialogs->seen.back().text.toStdString();
    // The capture gone: said in Chinese, its path whole on a line of its own.
    EXPECT_NE(text.find("任务失败，详细信息已经写入日志。\n原因：找不到文件或文件夹：\n" + (folder / "b.txt").string() + "\n"),
              std::string::npos)
        << c.name << "\n" << text;
    const std::string mark = "\n日志文件：";
    const std::size_t at = text.find(mark);
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << text;
    const fs::path report = text.substr(at + mark.size(), text.find('\n', at + mark.size()) - at - mark.size());
    EXPECT_EQ(report.parent_path(), home_dir / c.report_dir) << c.name;
    EXPECT_EQ(report.filename().string().rfind("parser_error_", 0), 0u) << c.name;
    EXPECT_TRUE(fs::is_regular_file(report)) << c.name << " " << report;
    EXPECT_NE(read_file(report).find("Traceback:\nconversion failed: "), std::string::npos) << c.name;
  }
}

// A result name of 4,000 characters makes an output path the system refuses.
// The failure dialog stays inside the screen's free area with its button in
// reach (the text scrolls), and its cause says the reason in Chinese and
// names the output the user chose, not the folder it was staged in; the log
// and the report keep the whole text.
TEST_F(WindowTest, LongPathFailureFitsTheScreenAndKeepsItsReason) {
  scan(sample_folder());
  const fs::path out = fs::path(home().toStdString()) / "out";
  widgets().output_dir_edit->setText(QString::fromStdString(out.string()));
  click(widgets().format_buttons.at("xlsx"));
  click(widgets().format_buttons.at("csv"));
  const QString name(4000, QChar(u'n'));
  widgets().result_name_edit->setText(name);
  QRect area, dialog_rect, ok_rect;
  bool ok_shown = false;
  dialogs->on_dialog = [&](QWidget* dialog) {
    area = dialog->screen()->availableGeometry();
    dialog_rect = dialog->frameGeometry();
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->text() != QStringLiteral("确定")) continue;
      ok_rect = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
      ok_shown = button->isVisible() && button->visibleRegion().boundingRect() == button->rect();
    }
  };
  export_now();
  ASSERT_FALSE(dialogs->seen.empty());
  ASSERT_EQ(dialogs->seen.back().kind, QStringLiteral("error"));
  EXPECT_TRUE(area.contains(dialog_rect)) << "dialog " << dialog_rect.y() << "+" << dialog_rect.height()
                                          << " on a free area of height " << area.height();
  EXPECT_TRUE(ok_shown);
  EXPECT_TRUE(area.contains(ok_rect));
  EXPECT_TRUE(dialog_rect.contains(ok_rect));

  const std::string text = dialogs->seen.back().text.toStdString();
  const std::string reason = "\n原因：文件名或路径过长：\n";
  const std::size_t cause_at = text.find(reason);
  ASSERT_NE(cause_at, std::string::npos) << text;
  const std::size_t path_at = cause_at + reason.size();
  const std::string path = text.substr(path_at, text.find('\n', path_at) - path_at);
  EXPECT_EQ(path.find("mml_parse_"), std::string::npos) << path;
  // The chosen output: its folder whole (whatever TMPDIR is, while the
  // folder leaves the name room), the middle of its name left out.
  const bool folder_fits = mml::utf8_to_utf32(out.string()).size() + 1 + 24 <= 160;
  const std::string start = folder_fits ? out.string() + "/nnnn" : out.string().substr(0, 20);
  EXPECT_EQ(path.rfind(start, 0), 0u) << "names the chosen output: " << path;
  EXPECT_TRUE(path.size() > 9 && path.compare(path.size() - 9, 9, "nnnn.xlsx") == 0) << path;
  EXPECT_LT(path.size(), 600u) << path;
  const std::string whole_name = name.toStdString() + ".xlsx";
  EXPECT_NE(log_text().find(whole_name + ": File name too long"), std::string::npos)
      << "the log keeps the whole path and the system's reason";
}

// A capture named with 150 characters, holding a report with a long name:
// both rows are elided in the middle to the list's width, keep their ends,
// and show the whole name on hover; neither list scrolls sideways.
TEST_F(WindowTest, LongNamesAreElidedToTheirList) {
  const fs::path folder = fs::path(home().toStdString()) / "long";
  fs::create_directories(folder);
  std::string long_name;
  for (int i = 0; long_name.size() < 146; ++i) long_name += "site_" + std::to_string(i) + "_";
  long_name = long_name.substr(0, 140) + "END_42.txt";
  const std::string long_report =
      "小区配置与邻区关系及功能开关的详细信息查询结果报表第一部分附加说明文字，"
      "再加上第二部分的补充说明和更多的描述内容直到末尾";
  std::string capture = read_file(fs::path(MML_SOURCE_DIR) / "examples/site_a.txt");
  const std::string short_title = mml_test::to_gb18030("小区信息");
  for (std::size_t at; (at = capture.find(short_title)) != std::string::npos;) {
    capture.replace(at, short_title.size(), mml_test::to_gb18030(long_report));
  }
  mml_test::write_bytes(folder / long_name, capture);
  fs::copy_file(fs::path(MML_SOURCE_DIR) / "examples/site_b.txt", folder / "b.txt");
  scan(folder);

  struct Case {
    ScrollableCheckGroup* group;
    std::string name;
    QString kept_end;
  };
  const Case cases[] = {{widgets().txt_group, long_name, QStringLiteral("END_42.txt")},
                        {widgets().report_group, long_report, QStringLiteral("直到末尾")}};
  for (const Case& c : cases) {
    ChecklistItem* row = row_named(c.group, c.name);
    ASSERT_NE(row, nullptr) << c.name;
    QCoreApplication::processEvents();
    const QString shown = row->text_label()->text();
    const QString whole = QString::fromStdString(c.name);
    EXPECT_NE(shown, whole) << c.name;
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(c.kept_end)) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(whole.left(3))) << shown.toStdString();
    EXPECT_EQ(row->toolTip(), whole);
    QWidget* viewport = c.group->scroller()->viewport();
    const QRect label_in_view(row->text_label()->mapTo(viewport, QPoint(0, 0)), row->text_label()->size());
    EXPECT_LE(label_in_view.right(), viewport->rect().right()) << c.name << " fits its list";
    EXPECT_GE(row->text_label()->width(), row->text_label()->fontMetrics().horizontalAdvance(shown)) << c.name;
    EXPECT_EQ(c.group->scroller()->horizontalScrollBar()->maximum(), 0) << c.name << " scrolls sideways";
  }
  ChecklistItem* short_row = row_named(widgets().txt_group, "b.txt");
  ASSERT_NE(short_row, nullptr);
  EXPECT_EQ(short_row->text_label()->text(), QStringLiteral("b.txt"));
  EXPECT_TRUE(short_row->toolTip().isEmpty()) << "a name that fits needs no tooltip";
}

// Browse opens at the folder in the field, or its nearest existing parent;
// the home folder when nothing named there exists. Cancelling changes nothing.
TEST_F(WindowTest, BrowseStartsAtTheFieldsFolder) {
  const fs::path home_dir = home().toStdString();
  fs::create_directories(home_dir / "data/in");
  mml_test::write_bytes(home_dir / "data/in/a.txt", "x");
  struct Case {
    const char* name;
    int row;  // 0 input, 1 output
    std::string field;
    fs::path expected;
  };
  const Case cases[] = {
      {"existing folder", 0, (home_dir / "data/in").string(), home_dir / "data/in"},
      {"folder not made yet", 1, (home_dir / "data/in/not/made").string(), home_dir / "data/in"},
      {"a file", 1, "  " + (home_dir / "data/in/a.txt").string() + " ", home_dir / "data/in"},
      {"nothing there", 0, "", home_dir},
  };
  std::vector<QPushButton*> browse;
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("浏览")) browse.push_back(button);
  }
  ASSERT_EQ(browse.size(), 2u);
  std::sort(browse.begin(), browse.end(), [](QWidget* a, QWidget* b) {
    return a->mapToGlobal(QPoint(0, 0)).y() < b->mapToGlobal(QPoint(0, 0)).y();
  });
  for (const Case& c : cases) {
    QLineEdit* field = c.row == 0 ? widgets().input_dir_edit : widgets().output_dir_edit;
    field->setText(QString::fromStdString(c.field));
    QString opened_at;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (!dialog || !dialog->isVisible()) continue;
        opened_at = dialog->directory().absolutePath();
        dialog->reject();
      }
    });
    poll.start(20);
    click(browse[static_cast<std::size_t>(c.row)]);
    poll.stop();
    ASSERT_FALSE(opened_at.isEmpty()) << c.name;
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(opened_at.toStdString(), c.expected, ec)) << c.name << ": " << opened_at.toStdString();
    EXPECT_EQ(field->text().toStdString(), c.field) << c.name << ": cancelled, the field stays";
  }
}

// Once the program has started, Qt's own dialogs and menus speak the
// interface's language: the folder dialog behind Browse (its places whole,
// its folders "文件夹", a new folder's name readable while it is edited),
// and the context menus of a text field and of the log.
TEST_F(WindowTest, QtsOwnDialogsAndMenusAreChinese) {
  const QString catalogue = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
  if (!QFile::exists(catalogue)) GTEST_SKIP() << catalogue.toStdString() << " is not installed";
  prepare_graphical_application(*qApp, "");
  // The application outlives this test: later tests get Qt's own texts back.
  struct Untranslate {
    ~Untranslate() {
      for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
      }
    }
  } untranslate;

  QStringList dialog_texts;
  bool places_fit = false;
  QString editor_name;
  int text_room = -1, text_height = 0;  // of the list's editor
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (!dialog || !dialog->isVisible()) continue;
      for (QLabel* label : dialog->findChildren<QLabel*>()) dialog_texts << label->text();
      for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) dialog_texts << button->text();
      // The list of places ("计算机", the home folder) shows its names whole.
      if (auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) {
        places_fit = places->sizeHintForColumn(0) <= places->viewport()->width();
      }
      // A new folder's name shows in the list's editor, clear of the padding
      // the application gives its own fields.
      if (auto* new_folder = dialog->findChild<QAbstractButton*>(QStringLiteral("newFolderButton"))) {
        new_folder->click();
        for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
          for (QLineEdit* editor : view->findChildren<QLineEdit*>()) {
            if (!editor->isVisible()) continue;
            editor_name = editor->text();
            QStyleOptionFrame frame;
            frame.initFrom(editor);
            text_room = editor->style()->subElementRect(QStyle::SE_LineEditContents, &frame, editor).height();
            text_height = editor->fontMetrics().height();
          }
        }
      }
      dialog->reject();
    }
  });
  poll.start(20);
  QPushButton* browse = nullptr;
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("浏览")) browse = button;
  }
  ASSERT_NE(browse, nullptr);
  click(browse);
  poll.stop();
  std::unique_ptr<QMenu> field_menu(widgets().input_dir_edit->createStandardContextMenu());
  std::unique_ptr<QMenu> log_menu(widgets().log_view->createStandardContextMenu());
  QStringList menu_texts;
  for (QMenu* menu : {field_menu.get(), log_menu.get()}) {
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) menu_texts << action->text().section(QLatin1Char('\t'), 0, 0);  // no shortcut
    }
  }
  EXPECT_TRUE(places_fit);
  EXPECT_EQ(editor_name, QStringLiteral("新建文件夹"));
  EXPECT_GE(text_room, text_height) << "the new folder's name has no room in its editor";
  // What the folder dialog's type column says of a folder.
  const QStringList folder_type{QFileIconProvider().type(QFileInfo(home()))};
  struct Case {
    const char* name;
    const QStringList& texts;
    QStringList chinese;
    QStringList english;
  };
  const Case cases[] = {
      {"folder dialog", dialog_texts, {"查找范围：", "取消"}, {"Look in:", "&Choose", "Cancel", "Directory:"}},
      {"folder type", folder_type, {"文件夹"}, {"Folder"}},
      {"context menus", menu_texts, {"撤消(&U)", "复制(&C)", "粘贴(&P)", "全选"}, {"&Undo", "&Copy", "&Paste", "Select All"}},
  };
  for (const Case& c : cases) {
    for (const QString& chinese : c.chinese) {
      EXPECT_TRUE(c.texts.contains(chinese)) << c.name << " lacks " << chinese.toStdString() << " in "
                                             << c.texts.join(QStringLiteral(" | ")).toStdString();
    }
    for (const QString& english : c.english) {
      EXPECT_FALSE(c.texts.contains(english)) << c.name << ": " << english.toStdString();
    }
  }
}

// The summary's output folder can be selected and copied whole, without the
// break opportunities its wrapping adds.
TEST_F(WindowTest, SummaryFolderCanBeCopied) {
  scan(sample_folder());
  const fs::path out = fs::path(home().toStdString()) / "a_rather_long_folder_name_for_the_exports_of_this_week" /
                       "another_long_part_so_the_path_is_wider_than_the_dialog_line";
  widgets().output_dir_edit->setText(QString::fromStdString(out.string()));
  QString copied;
  QString shown;
  Qt::TextInteractionFlags flags;
  dialogs->on_dialog = [&](QWidget* dialog) {
    // WrappingLabel has no meta-object of its own: findChildren would take
    // every QLabel for one.
    for (QLabel* child : dialog->findChildren<QLabel*>()) {
      auto* label = dynamic_cast<ui::WrappingLabel*>(child);
      if (!label || !label->full_text().contains(QStringLiteral("输出目录："))) continue;
      flags = label->textInteractionFlags();
      shown = label->text();
      label->setSelection(0, static_cast<int>(label->text().size()));
      QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
      copied = QGuiApplication::clipboard()->text();
    }
  };
  export_now();
  ASSERT_FALSE(dialogs->seen.empty());
  EXPECT_EQ(dialogs->seen.back().kind, QStringLiteral("success"));
  EXPECT_TRUE(flags & Qt::TextSelectableByMouse);
  EXPECT_TRUE(shown.contains(QChar(0x200B))) << "the path is long enough to be given break opportunities";
  EXPECT_FALSE(copied.contains(QChar(0x200B)));
  EXPECT_TRUE(copied.endsWith(QStringLiteral("输出目录：") + QString::fromStdString(out.string())))
      << copied.toStdString();
}

// Notes whether an export was still running when the window went.
class HideWatch : public QObject {
 public:
  explicit HideWatch(MainWindow& window) : window(window) { window.installEventFilter(this); }
  bool hidden = false;
  bool export_running_then = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window && event->type() == QEvent::Hide && !hidden) {
      hidden = true;
      export_running_then = !window.event_channel()->wait_for_tasks(std::chrono::milliseconds(0));
    }
    return false;
  }

 private:
  MainWindow& window;
};

TEST_F(WindowTest, ClosedDuringAnExportStopsItWithoutOutputs) {
  // Large enough that the CSV and database outputs are still to be written
  // when the workbook is in place.
  const fs::path folder = fs::path(home().toStdString()) / "large";
  fs::create_directories(folder);
  for (int i = 0; i < 3; ++i) {
    mml::bench::CaptureGenerator(40 + i).write_file(folder / ("site_" + std::to_string(i) + ".txt"), 4 << 20);
  }
  scan(folder);
  const fs::path out = earlier_outputs(home());
  click(widgets().format_buttons.at("xlsx"));
  click(widgets().format_buttons.at("db"));
  widgets().output_dir_edit->setText(QString::fromStdString(out.string()));
  widgets().result_name_edit->setText(QStringLiteral("r"));
  dialogs->answers.push_back(1);  // replace r.xlsx and r.db
  click(widgets().export_button);
  // The workbook, the first output, has replaced the old one. However long
  // a loaded machine takes to get there: only a hang ends the wait.
  ASSERT_TRUE(wait_for([&] { return fs::file_size(out / "r.xlsx") != 3 || !probe().busy(); }, 600000));
  ASSERT_TRUE(probe().busy()) << "the export ended before the workbook was seen in place";

  HideWatch watch(*window);
  window->close();
  EXPECT_TRUE(watch.hidden);
  EXPECT_TRUE(watch.export_running_then) << "the window goes first, the export stops after";
  EXPECT_TRUE(window->event_channel()->wait_for_tasks(std::chrono::milliseconds(0)))
      << "the exit path waits for the export to stop";
  // The stopped task's end may still be drained before the application
  // quits: it is the exit's doing, so it brings no dialog and no report.
  const std::size_t dialogs_before = dialogs->seen.size();
  window->drain_events();
  EXPECT_EQ(dialogs->seen.size(), dialogs_before) << "no failure dialog after the window closed";
  // Stopped, not finished: no summary, and the earlier files are back.
  for (const SeenDialog& dialog : dialogs->seen) EXPECT_FALSE(dialog.text.contains(QStringLiteral("导出完成")));
  EXPECT_TRUE(read_file(out / "r.xlsx") == "old") << "the workbook is back as it was";
  EXPECT_TRUE(read_file(out / "r.db") == "old db");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(out)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"r.db", "r.xlsx"}));
}

// An export still publishing when the exit's wait for workers runs out keeps
// its staging folder, which holds the earlier output it replaced: its roll
// back puts that back. The wait is the product's own, half a minute.
class WindowExitSlow : public WindowTest {};

TEST_F(WindowExitSlow, AnExportPastTheWaitKeepsWhatItMovedAside) {
  const fs::path out = fs::path(home().toStdString()) / "out";
  fs::create_directories(out);
  std::ofstream(out / "r.csv", std::ios::binary) << "old";
  const mml::InputFiles inputs;
  mml::OutputJournal journal;
  {
    mml::OutputStaging staging(out, inputs, &journal);
    std::ofstream(staging.stage(out / "r.csv", "cannot open"), std::ios::binary) << "new";
    staging.commit();
  }
  ASSERT_EQ(read_file(out / "r.csv"), "new");
  {
    const EventChannel::TaskMark publishing(window->event_channel());
    window->close();
  }
  journal.roll_back();
  EXPECT_EQ(read_file(out / "r.csv"), "old") << "the earlier output is back";
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(out)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"r.csv"}));
}

// A task may still end after the window closed: an export past its last
// progress check finishes, a scan runs on. Its end is recorded, but nothing
// comes back on the screen: no dialog, and the window stays hidden.
TEST_F(WindowTest, TasksEndingAfterTheCloseShowNothing) {
  scan(sample_folder());
  window->close();
  ASSERT_TRUE(window->isHidden());
  struct Case {
    const char* name;
    UiEventPost event;
  };
  auto done = std::make_shared<DonePayload>();
  done->summary_text = "导出完成";
  done->started_at_ns = steady_now_ns();
  const Case cases[] = {
      {"an export that finished", UiEventPost::of<UiEventType::Done>(done)},
      {"a scan without captures", UiEventPost::of<UiEventType::ScanNoValidTxt>(std::make_shared<ScanResultPayload>())},
      {"a failed task", UiEventPost::of<UiEventType::Error>("conversion failed: stopped")},
  };
  for (const Case& c : cases) {
    const std::size_t dialogs_before = dialogs->seen.size();
    window->event_channel()->post(c.event);
    window->drain_events();
    EXPECT_EQ(dialogs->seen.size(), dialogs_before) << c.name;
    EXPECT_TRUE(window->isHidden()) << c.name;
  }
}

// Export B ends while the completion line of export A still stands: B's
// line stays until its own 12 s are up, not A's.
TEST_F(WindowTest, EachCompletionLineLivesItsOwnTime) {
  const auto export_ends = [this](int seconds_taken) {
    probe().set_task_state(true, false);
    auto done = std::make_shared<DonePayload>();
    done->summary_text = "导出完成";
    done->started_at_ns = steady_now_ns() - std::int64_t{seconds_taken} * 1000000000;
    window->event_channel()->post(UiEventPost::of<UiEventType::Done>(done));
    window->drain_events();
    return notice_text();
  };
  const QString line_a = export_ends(30);
  ASSERT_TRUE(line_a.startsWith(QStringLiteral("本次已完成"))) << line_a.toStdString();
  QTimer* timer = probe().completion_line_timer();
  ASSERT_NE(timer, nullptr);
  timer->start(1);  // A's 12 s are all but up
  const QString line_b = export_ends(7);
  ASSERT_NE(line_b, line_a);
  QTest::qWait(50);
  EXPECT_EQ(notice_text(), line_b) << "A's time cleared B's line";
  timer->start(1);  // B's 12 s are up
  EXPECT_TRUE(wait_for([&] { return !notice_text().startsWith(QStringLiteral("本次已完成")); }));
}

TEST_F(WindowTest, GbkNamedCaptureListsAndConverts) {
  const fs::path folder = fs::path(home().toStdString()) / "gbk";
  fs::create_directories(folder);
  const std::string gbk_name = mml_test::to_gb18030("站点") + ".txt";
  fs::copy_file(fs::path(MML_SOURCE_DIR) / "examples/site_a.txt", folder / gbk_name);
  scan(folder);
  EXPECT_EQ(row_texts(widgets().txt_group), (std::vector<std::string>{"站点.txt"}));
  widgets().output_dir_edit->setText(home() + QStringLiteral("/gbk_out"));
  export_now();
  EXPECT_EQ(widgets().status_label->text().toStdString().rfind("导出完成", 0), 0u)
      << widgets().status_label->text().toStdString();
  EXPECT_FALSE(csv_files(fs::path(home().toStdString()) / "gbk_out").empty());
}

TEST_F(WindowTest, AThrowingTaskEndStillReturnsToIdle) {
  probe().set_task_end_hook([](const UiEvent& event) {
    if (event.type == UiEventType::ScanResult) throw std::runtime_error("hook");
  });
  scan(sample_folder());
  EXPECT_TRUE(widgets().scan_button->isEnabled());
  EXPECT_TRUE(widgets().export_button->isEnabled());
  EXPECT_FALSE(probe().scan_running());
  EXPECT_EQ(probe().usage().client_status(), "idle") << "the heartbeats would report a task that has ended";
  for (QWidget* widget : widgets().busy_disabled_widgets) {
    // CSV only keeps the name off.
    if (widget != widgets().result_name_edit) {
      EXPECT_TRUE(widget->isEnabled());
    }
  }
  ASSERT_TRUE(wait_for([this] { return log_text().find("界面消息处理异常：hook") != std::string::npos; }));
}

TEST_F(WindowTest, WindowDestroyedMidExport) {
  scan(sample_folder());
  widgets().output_dir_edit->setText(home() + QStringLiteral("/out"));
  click(widgets().format_buttons.at("xlsx"));
  click(widgets().format_buttons.at("db"));
  click(widgets().export_button);
  std::weak_ptr<EventChannel> channel = window->event_channel();
  window.reset();
  // The worker holds the channel until its job ends; nothing it posts lands.
  ASSERT_TRUE(wait_for([&] { return channel.expired(); }));
}

TEST_F(WindowTest, MinimisedDuringAnExportReturnsMaximised) {
  probe().set_task_state(true, false);
  window->setWindowState(Qt::WindowMinimized);
  EXPECT_TRUE(probe().restore_after_minimize());
  window->setWindowState(Qt::WindowNoState);
  EXPECT_FALSE(probe().restore_after_minimize());
  EXPECT_TRUE(window->isMaximized());
  probe().set_task_state(false, false);

  window->showNormal();
  probe().set_task_state(true, true);
  window->setWindowState(Qt::WindowMinimized);
  EXPECT_FALSE(probe().restore_after_minimize()) << "a scan leaves the window as the user left it";
  probe().set_task_state(false, false);
}

TEST_F(WindowTest, FitToScreenAndFrame) {
  window->showNormal();
  window->setGeometry(-300, -200, 5000, 4000);
  window->fit_to_screen();
  // The offscreen screen is smaller than the window's minimum size: the
  // window is moved to the screen's corner and shrunk as far as it may.
  const QRect available = window->screen()->availableGeometry();
  EXPECT_EQ(window->geometry().topLeft(), available.topLeft());
  EXPECT_EQ(window->width(), std::max(available.width(), window->minimumWidth()));
  EXPECT_EQ(window->height(), std::max(available.height(), window->minimumHeight()));
}

TEST_F(WindowTest, SkinSwitchRestylesAndWritesItsIcon) {
  const QString before = widgets().hero_frame->styleSheet();
  ASSERT_TRUE(SkinManager::instance().set_skin(QStringLiteral("forest")));
  EXPECT_NE(widgets().hero_frame->styleSheet(), before);
  EXPECT_EQ(probe().icon_skin_id(), QStringLiteral("forest"));
  const fs::path icon = fs::path(app_data().toStdString()) / "Tabrix/icons/logo_forest.ico";
  ASSERT_TRUE(wait_for([&] { return fs::exists(icon); }, 10000));
  EXPECT_EQ(read_file(icon).substr(0, 6), std::string("\0\0\1\0\1\0", 6));
}

TEST_F(WindowTest, LogoClockStopsDuringTasksAndWhileMinimised) {
  probe().advance_logo_animation();
  const double start = probe().logo_clock_seconds();
  widgets().taskbar_progress->start();
  probe().advance_logo_animation();
  EXPECT_EQ(probe().logo_clock_seconds(), start);
  EXPECT_TRUE(probe().logo_still_shown());
  widgets().taskbar_progress->reset();
  window->showMinimized();
  probe().advance_logo_animation();
  EXPECT_EQ(probe().logo_clock_seconds(), start);
  window->showNormal();
  QTest::qWait(30);
  probe().advance_logo_animation();
  EXPECT_GT(probe().logo_clock_seconds(), start);
}

}  // namespace
}  // namespace mml::app::test
