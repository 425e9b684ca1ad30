// Gallery scenes.
#include "scenes.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "cloud/server_address.h"
#include "foundation/json.h"
#include "ui/active_palette.h"
#include "ui/app_icons.h"
#include "ui/caption_bar.h"
#include "ui/logo_art.h"
#include "ui/marquee_bar.h"
#include "ui/scrollable_check_group.h"
#include "ui/select_all_check_box.h"
#include "ui/skin_switch_button.h"
#include "ui/startup_splash.h"
#include "ui/toggle_button.h"
#include "ui/water_icon.h"

namespace mml::gallery {

namespace {

using namespace mml::ui;

// Builds the gallery's scenes as parentless widgets filled with fixed sample data, which the
// caller shows and owns. The widget sheet is put together from helpers for its two columns and its
// notice bars, while the logo and water sheets lay out tiles drawn for the skin in force at the
// time of the call. The splash scene is different: it runs the splash's painter over many frames
// and returns only the final picture in a label. A skin must therefore be set before a builder is
// called, since the tiles are finished pixmaps that do not follow a later change.
QLabel* role_label(const QString& text, const char* role) {
  auto* label = new QLabel(text);
  // A null role leaves the label without any property, which is how options_column gets its plain
  // label.
  if (role) label->setProperty(role, true);
  return label;
}

// The role becomes a dynamic property set to true, which Qt style sheets can select on. It is set
// before the button is first shown, so the first styling already sees it.
QPushButton* role_button(const QString& text, const char* role, bool enabled = true) {
  auto* button = new QPushButton(text);
  button->setProperty(role, true);
  button->setEnabled(enabled);
  return button;
}

QWidget* checklist_column() {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  auto* select_states = new QHBoxLayout();
  const char* names[] = {"全选（未选）", "全选（部分）", "全选（全部）"};
  for (int state = 0; state < 3; ++state) {
    auto* box = new SelectAllCheckBox(QString::fromUtf8(names[state]));
    // Relies on the values of Qt::CheckState: 0 is unchecked, 1 partially checked and 2 checked.
    // The names above must stay in that order.
    box->setCheckState(static_cast<Qt::CheckState>(state));
    select_states->addWidget(box);
  }
  auto* disabled = new SelectAllCheckBox(QStringLiteral("全选（禁用）"));
  disabled->setCheckState(Qt::Checked);
  disabled->setEnabled(false);
  select_states->addWidget(disabled);
  layout->addLayout(select_states);

  auto* files = new ScrollableCheckGroup(QStringLiteral("TXT 文件选择"));
  files->add_item(QStringLiteral("华东_核心网_MML采集_20260312.txt"), true);
  // The angle brackets show whether a row prints a file name literally or takes it for rich text.
  files->add_item(QStringLiteral("site<b>beta</b>.txt"), false);
  files->add_item(QStringLiteral("基站参数 LST CELL 全量导出（第二批）.txt"), true);
  // add_item returns what set_row_enabled needs to address the row, so the row is added checked
  // and then disabled in one go.
  files->set_row_enabled(files->add_item(QStringLiteral("disabled_row.txt"), true), false);
  // The counts are given by hand and must be kept in step with the rows above: four were added,
  // and 2 matches the checked ones that are enabled.
  files->set_counts(2, 4);
  layout->addWidget(files, 1);

  auto* title = new QLabel();
  auto* reports = new ScrollableCheckGroup(QStringLiteral("报表选择"));
  // This group's title is a label of its own, which the column's layout places above the group;
  // the file group is used without one.
  reports->set_title_label(title);
  reports->add_item(QStringLiteral("LST CELL：小区信息"), true);
  reports->add_item(QStringLiteral("DSP BRD：单板状态"), false);
  reports->set_counts(1, 2);
  layout->addWidget(title);
  layout->addWidget(reports, 1);
  return column;
}

QWidget* options_column() {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->addWidget(role_label(QStringLiteral("拆分方式"), "fieldLabel"));
  auto* row = new QHBoxLayout();
  const char* modes[] = {"部分拆分", "全部拆分", "不拆分"};
  for (int i = 0; i < 3; ++i) {
    auto* toggle = new ToggleButton(QString::fromUtf8(modes[i]));
    toggle->setChecked(i == 0);
    row->addWidget(toggle);
  }
  layout->addLayout(row);
  layout->addWidget(role_label(QStringLiteral("导出格式（另一种样式）"), "fieldLabel"));
  auto* alt_row = new QHBoxLayout();
  const char* formats[] = {"xlsx", "csv", "db"};
  for (int i = 0; i < 3; ++i) {
    auto* toggle = new ToggleButton(QString::fromUtf8(formats[i]), true);
    // Checks xlsx and db but not csv, so the picture has a checked toggle on both sides of an
    // unchecked one.
    toggle->setChecked(i != 1);
    alt_row->addWidget(toggle);
  }
  layout->addLayout(alt_row);

  layout->addWidget(role_label(QStringLiteral("结果名称"), "fieldLabel"));
  layout->addWidget(new QLineEdit(QStringLiteral("MML_报表_20260312")));
  auto* disabled_edit = new QLineEdit(QStringLiteral("禁用的输入框"));
  disabled_edit->setEnabled(false);
  layout->addWidget(disabled_edit);
  layout->addWidget(role_label(QStringLiteral("提示：结果写入所选文件夹。"), "hintLabel"));
  layout->addWidget(role_label(QStringLiteral("状态：就绪"), "statusLabel"));
  layout->addWidget(role_label(QStringLiteral("普通标签 ✔ カタカナ"), nullptr));

  auto* buttons = new QHBoxLayout();
  buttons->addWidget(role_button(QStringLiteral("开始导出"), "accentButton"));
  buttons->addWidget(role_button(QStringLiteral("导出中"), "accentButton", false));
  buttons->addWidget(role_button(QStringLiteral("选择文件夹"), "secondaryButton"));
  buttons->addWidget(role_button(QStringLiteral("不可用"), "secondaryButton", false));
  layout->addLayout(buttons);

  auto* progress = new QProgressBar();
  // Part way along the default range of 0 to 100, so both the filled and the empty part of the bar
  // can be seen.
  progress->setValue(62);
  layout->addWidget(progress);

  auto* group = new QGroupBox(QStringLiteral("运行日志"));
  auto* group_layout = new QVBoxLayout(group);
  auto* log = new QPlainTextEdit();
  // Keeps the 240-character line in one piece, so the log has a line long enough to need sideways
  // scrolling.
  log->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The long line first: the view follows the cursor to the last line's end.
  log->appendPlainText(QString(240, QLatin1Char('=')));
  // One arg() call replaces both %1 marks: the first pass writes [1] and batch 1, the last [40]
  // and batch 40.
  for (int i = 0; i < 40; ++i) log->appendPlainText(QStringLiteral("[%1] 解析 LST CELL 第 %1 批完成").arg(i + 1));
  group_layout->addWidget(log);
  layout->addWidget(group, 1);
  return column;
}

// Stacks three bars that differ in their source: a status text set directly, a scrolling notice
// from a "marquee" config, and a required update from a "software_update" config. The configs are
// literals parsed here, so no server is asked.
QWidget* notice_bars() {
  auto* box = new QWidget();
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* pill = new MarqueeBar();
  pill->set_status_text(QStringLiteral("正在扫描 12/48 个文件……"));
  auto* notice = new MarqueeBar();
  notice->apply_cloud_config(mml::Json::parse(
      R"({"marquee":{"enabled":true,"items":[{"content":"新功能：支持导出 SQLite 数据库，详见 www.corvanta.invalid/news。"}]}})"), "");
  auto* banner = new MarqueeBar();
  banner->apply_cloud_config(mml::Json::parse(R"({"software_update":{"update_required":true,"version":"2.2.0"}})"),
                             mml::software_download_page_url(""));
  // Still pictures: the moving lines are stopped a little way in.
  for (MarqueeBar* bar : {notice, banner}) {
    bar->resize(1800, 28);
  }
  for (MarqueeBar* bar : {pill, notice, banner}) layout->addWidget(bar);
  return box;
}

}  // namespace

QWidget* build_widget_sheet() {
  auto* sheet = new QWidget();
  sheet->setObjectName(QStringLiteral("rootSurface"));
  // Makes this plain widget paint the background that the style sheet gives it.
  sheet->setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* caption = new CaptionBar();
  caption->set_title(QStringLiteral("Tabrix 2.1.10 — MML 报表导出"));
  // shots looks this button up by its type to open the skin menu under it; without it, that
  // picture is skipped.
  caption->add_tool_widget(new SkinSwitchButton());
  layout->addWidget(caption);
  auto* body = new QHBoxLayout();
  body->setContentsMargins(16, 12, 16, 12);
  body->setSpacing(16);
  body->addWidget(checklist_column(), 1);
  body->addWidget(options_column(), 1);
  // The stretch of 1 gives the spare height to the body, while the caption and the notice bars get
  // none of it.
  layout->addLayout(body, 1);
  layout->addWidget(notice_bars());
  return sheet;
}

QWidget* build_logo_sheet() {
  auto* sheet = new QWidget();
  sheet->setObjectName(QStringLiteral("rootSurface"));
  sheet->setAttribute(Qt::WA_StyledBackground);
  auto* grid = new QGridLayout(sheet);
  // The loops below have the counts 10 and 2 written out, so a size or time added here needs its
  // loop bound changed too.
  const int sizes[] = {16, 20, 24, 32, 40, 41, 64, 102, 160, 256};
  const double times[] = {0.0, 3.7};
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 10; ++col) {
      auto* label = new QLabel();
      label->setPixmap(render_logo_pixmap(current_skin(), sizes[col], times[row]));
      label->setAlignment(Qt::AlignCenter);
      // Each time takes two grid rows, pictures above captions: row 0 fills grid rows 0 and 1, row
      // 1 fills 2 and 3. The faded logo therefore starts at grid row 4.
      grid->addWidget(label, row * 2, col);
      grid->addWidget(new QLabel(QStringLiteral("%1 px, t=%2").arg(sizes[col]).arg(times[row])), row * 2 + 1, col,
                      Qt::AlignHCenter | Qt::AlignTop);
    }
  }
  auto* faded = new QLabel();
  // Fades a logo of size 102 by the skin's own busy_logo_opacity, so the result differs between
  // skins that set it differently.
  faded->setPixmap(fade_pixmap(render_logo_pixmap(current_skin(), 102, 0), current_skin().busy_logo_opacity));
  grid->addWidget(faded, 4, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("任务运行时的淡化标志")), 4, 2, 1, 3);
  return sheet;
}

QWidget* build_water_sheet() {
  auto* sheet = new QWidget();
  sheet->setObjectName(QStringLiteral("rootSurface"));
  sheet->setAttribute(Qt::WA_StyledBackground);
  auto* grid = new QGridLayout(sheet);
  const QIcon base = make_skin_icon_set(current_skin()).icon;
  // Eight levels for the eight passes below; the list is denser near zero, where a small change is
  // hardest to see.
  const double levels[] = {0, 2, 3, 10, 25, 50, 75, 100};
  for (int i = 0; i < 8; ++i) {
    auto* label = new QLabel();
    // The fourth argument grows with the column, from 1.3 in the first to 6.2 in the last, so the
    // tiles are not all drawn at the same value. Each icon is composed at 256 and requested at 160
    // for display.
    label->setPixmap(compose_water_icon(base, 256, levels[i], 1.3 + i * 0.7, false, 0).pixmap(160, 160));
    grid->addWidget(label, 0, i);
    grid->addWidget(new QLabel(QStringLiteral("%1 %").arg(levels[i])), 1, i, Qt::AlignHCenter);
  }
  const double done[] = {0.1, 0.3, 0.45, 0.55, 0.66, 1.2};
  for (int i = 0; i < 6; ++i) {
    auto* label = new QLabel();
    // Here the level stays at 100 and the flag is true; only the last argument changes, which the
    // caption below shows as seconds after completion.
    label->setPixmap(compose_water_icon(base, 256, 100, 4, true, done[i]).pixmap(160, 160));
    grid->addWidget(label, 2, i);
    grid->addWidget(new QLabel(QStringLiteral("完成 +%1 s").arg(done[i])), 3, i, Qt::AlignHCenter);
  }
  auto* fallback = new QLabel();
  // Drawn without a base icon, unlike its neighbours. It goes in column 6 because the six finished
  // tiles fill columns 0 to 5.
  fallback->setPixmap(render_fallback_water_tile(160, 40, 2, false, 0));
  grid->addWidget(fallback, 2, 6);
  grid->addWidget(new QLabel(QStringLiteral("无图标时")), 3, 6, Qt::AlignHCenter);
  return sheet;
}

QWidget* build_splash_still(int width, int height) {
  // The splash's own painter, run frame by frame up to 2.6 s so the glyph
  // rain has its trails, onto a still picture.
  StartupSplash splash(3000);
  // The splash is never shown, so nothing else would give it the picture's size.
  splash.resize(width, height);
  // One pixmap serves all 79 frames, each painted over the one before, so what remains at the end
  // is the frame for 2.6 s.
  QPixmap frame(width, height);
  for (int i = 0; i <= 78; ++i) {
    QPainter painter(&frame);
    // Spreads the frames evenly from 0 to 2.6 s: i = 39 gives 1.3 and i = 78 gives 2.6.
    splash.paint_frame(painter, i * 2.6 / 78);
    painter.end();
    // 79 sleeps of 33 ms come to about 2.6 s, which keeps real time in step with the times passed
    // to paint_frame. The calling thread is blocked meanwhile, so no events are handled until the
    // picture is done.
    QThread::msleep(33);  // the frame clock runs on wall time
  }
  auto* label = new QLabel();
  label->setPixmap(frame);
  return label;
}

}  // namespace mml::gallery
