// The main window's widget tree, built once by the constructor, and the
// restyling of the hand-styled widgets when the skin changes.
#include "app/window/window_view.h"

#include <algorithm>
#include <system_error>

#include <QBoxLayout>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include "conversion/output_naming.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "ui/active_palette.h"
#include "ui/caption_bar.h"
#include "ui/logo_art.h"
#include "ui/marquee_bar.h"
#include "ui/qt_text.h"
#include "ui/scrollable_check_group.h"
#include "ui/select_all_check_box.h"
#include "ui/skin_switch_button.h"
#include "ui/toggle_button.h"
#include "ui/whole_text_line_edit.h"
#include "ui/wrapping_row_layout.h"

namespace mml::app {

using ui::ActivePalette;
using ui::CaptionBar;
using ui::MarqueeBar;
using ui::ScrollableCheckGroup;
using ui::SelectAllCheckBox;
using ui::SkinSwitchButton;
using ui::ToggleButton;
using ui::current_skin;
using ui::qstring_to_utf8;
using ui::render_logo_pixmap;

namespace {

using P = ActivePalette;

QString color(const char* slot) { return QString::fromLatin1(slot); }

QString hero_frame_style() {
  return QStringLiteral("QFrame#heroFrame { background: %1; border: 1px solid %2; }")
      .arg(color(P::HERO_BG), color(P::BORDER_SOFT));
}
QString hero_title_style() {
  return QStringLiteral("color: %1; font-size: 46px; font-weight: bold; border: none;").arg(color(P::TEXT));
}
QString hero_tagline_style() {
  return QStringLiteral("color: %1; font-family: Bahnschrift; font-size: 20px; font-weight: bold; border: none;")
      .arg(color(P::ACCENT));
}
QString hero_separator_style() { return QStringLiteral("background: %1; border: none;").arg(color(P::ACCENT_FAINT)); }
QString hero_notice_style() {
  return QStringLiteral("color: %1; font-size: 16px; font-weight: bold; border: none;").arg(color(P::TEXT));
}
QString update_notice_style() {
  return QStringLiteral("color: %1; font-size: 10pt; font-weight: bold;").arg(color(P::UPDATE_NOTICE));
}

void set_role(QWidget* widget, const char* role) { widget->setProperty(role, true); }

// Where a folder dialog opens: the folder the field names, else its nearest
// parent that exists (a folder not made yet, a file named by mistake); the
// home folder when nothing named there exists, rather than the program's
// working folder.
QString browse_start_folder(const QLineEdit* field) {
  const std::string text = trim_space_tab_newline(qstring_to_utf8(field->text()));
  std::error_code ec;
  for (std::filesystem::path folder = utf8_to_path(text); !folder.empty(); folder = folder.parent_path()) {
    if (std::filesystem::is_directory(folder, ec)) return QString::fromStdString(path_to_utf8(folder));
    if (folder == folder.parent_path()) break;  // the root, and it is not there
  }
  return QDir::homePath();
}

// The folder dialog sizes its list of places (the computer, the home
// folder) to the first of them; in Chinese that is the short "计算机", and
// the home folder's name after it is cut off behind a sideways scroll bar.
// The list gets the width of its widest place, within reason.
void widen_places_list(QFileDialog& dialog) {
  auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
  if (!places) return;
  places->ensurePolished();
  constexpr int kWidest = 240;
  const int needed = places->sizeHintForColumn(0) + 2 * places->frameWidth() + 8;
  places->setMinimumWidth(std::min(needed, kWidest));
}

// On a work area smaller than the window's design (a 1024 x 768 screen, a
// taskbar on 1280 x 720) the content scrolls between the caption bar and
// the notice bar instead of standing off-screen; at the usual sizes it fits,
// no bar shows and it fills the window as it always did.
QScrollArea* content_scroller(QWidget* content, QWidget* parent) {
  auto* scroller = new QScrollArea(parent);
  scroller->setObjectName(QStringLiteral("contentScroller"));
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->viewport()->setObjectName(QStringLiteral("contentViewport"));
  scroller->setStyleSheet(QStringLiteral("QScrollArea#contentScroller, QWidget#contentViewport "
                                         "{ background: transparent; border: none; }"));
  scroller->viewport()->setAutoFillBackground(false);
  scroller->setWidget(content);
  // setWidget has the content fill its background.
  content->setAutoFillBackground(false);
  return scroller;
}

QLabel* letter_spaced_label(const QString& text, double spacing, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  label->setFont(font);
  return label;
}

}  // namespace

FieldRow make_field_row(QWidget* parent, const QString& label, int label_width, int row_width) {
  FieldRow field;
  field.row = new QWidget(parent);
  if (row_width > 0) field.row->setFixedWidth(row_width);
  field.layout = new QHBoxLayout(field.row);
  field.layout->setContentsMargins(0, 0, 0, 0);
  field.layout->setSpacing(6);
  auto* caption = new QLabel(label, field.row);
  set_role(caption, "fieldLabel");
  caption->setFixedWidth(label_width);
  field.layout->addWidget(caption);
  return field;
}

void WindowView::build_ui(ViewCommands view_commands) {
  commands = std::move(view_commands);
  auto* root = new QWidget(window);
  auto* root_layout = new QVBoxLayout(root);
  root_layout->setContentsMargins(0, 0, 0, 0);
  root_layout->setSpacing(0);
  root_layout->addWidget(build_caption_bar(root));
  QWidget* content = build_content(root);
  root_layout->addWidget(content_scroller(content, root), 1);
  root_layout->addWidget(build_bottom_bar(root));
  build_hidden_status(content);
  window->setCentralWidget(root);
}

QWidget* WindowView::build_caption_bar(QWidget* root) {
  caption_bar = new CaptionBar(root);
  caption_bar->set_title(QString::fromUtf8("Tabrix"));
  skin_button = new SkinSwitchButton(caption_bar);
  caption_bar->add_tool_widget(skin_button);
  return caption_bar;
}

QWidget* WindowView::build_content(QWidget* root) {
  auto* content = new QWidget(root);
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(14, 7, 14, 2);
  content_layout->setSpacing(0);
  content_layout->addWidget(build_hero_banner());
  content_layout->addSpacing(15);
  content_layout->addWidget(build_directory_row(QString::fromUtf8("输入目录"), &input_dir_edit,
                                                QString::fromUtf8("选择包含 TXT 的目录"), true));
  content_layout->addSpacing(8);
  content_layout->addWidget(
      build_directory_row(QString::fromUtf8("输出目录"), &output_dir_edit, QString::fromUtf8("选择输出目录"), false));
  content_layout->addSpacing(8);
  content_layout->addWidget(build_options_row());
  content_layout->addSpacing(8);
  auto* hint = new QLabel(QString::fromUtf8("先扫描可解析文件，再勾选需要导出的 TXT 和报表数据，最后手工填写结果文件名。"
                                            "可选部分拆分、全部拆分或全不拆分；CSV 模式会直接按报表中文名生成多份 CSV。"),
                          content);
  set_role(hint, "hintLabel");
  // A narrow window wraps the hint rather than widening the content.
  hint->setWordWrap(true);
  content_layout->addWidget(hint);
  content_layout->addSpacing(8);
  content_layout->addWidget(build_action_row());
  content_layout->addSpacing(12);
  content_layout->addWidget(build_selection_row(content), 1);
  return content;
}

QWidget* WindowView::build_selection_row(QWidget* content) {
  auto* selection = new QWidget(content);
  auto* selection_layout = new QHBoxLayout(selection);
  selection_layout->setContentsMargins(0, 0, 0, 0);
  selection_layout->setSpacing(16);
  selection_layout->addWidget(
      build_check_group(selection, QString::fromUtf8("TXT 文件选择"), &txt_group, &txt_select_all), 1);
  selection_layout->addWidget(
      build_check_group(selection, QString::fromUtf8("导出报表选择"), &report_group, &report_select_all), 1);
  return selection;
}

QWidget* WindowView::build_bottom_bar(QWidget* root) {
  auto* bottom = new QWidget(root);
  auto* bottom_layout = new QHBoxLayout(bottom);
  bottom_layout->setContentsMargins(14, 0, 14, 0);
  bottom_layout->setSpacing(0);
  update_notice_label = new ClickableLabel(bottom);
  update_notice_label->setCursor(Qt::PointingHandCursor);
  update_notice_label->setStyleSheet(update_notice_style());
  update_notice_label->setTextFormat(Qt::PlainText);
  update_notice_label->on_click = [this] { commands.open_product_page(); };
  update_notice_label->hide();
  bottom_layout->addWidget(update_notice_label);
  notice_bar = new MarqueeBar(bottom);
  bottom_layout->addWidget(notice_bar, 1);
  return bottom;
}

void WindowView::build_hidden_status(QWidget* content) {
  // Collect text only; the visible status is the notice bar's.
  status_label = new QLabel(QString::fromUtf8("请选择输入目录，然后先扫描可解析文件。"), content);
  set_role(status_label, "statusLabel");
  status_label->hide();
  log_view = new QPlainTextEdit(content);
  log_view->setReadOnly(true);
  log_view->hide();
}

QFrame* WindowView::build_hero_banner() {
  hero_frame = new QFrame(window);
  hero_frame->setObjectName(QStringLiteral("heroFrame"));
  hero_frame->setFixedHeight(124);
  hero_frame->setStyleSheet(hero_frame_style());
  auto* layout = new QHBoxLayout(hero_frame);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(0);

  const QPixmap logo = render_logo_pixmap(current_skin(), 102, 0.0);
  if (!logo.isNull()) {
    hero_logo_label = new QLabel(hero_frame);
    hero_logo_label->setPixmap(logo);
    hero_logo_label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    layout->addWidget(hero_logo_label);
  }
  layout->addSpacing(23);

  auto* title_column = new QWidget(hero_frame);
  auto* title_layout = new QVBoxLayout(title_column);
  title_layout->setContentsMargins(0, 0, 0, 0);
  title_layout->setSpacing(16);
  hero_title_label = letter_spaced_label(QString::fromUtf8("Tabrix"), 4, title_column);
  hero_title_label->setStyleSheet(hero_title_style());
  hero_tagline_label = letter_spaced_label(QStringLiteral("MML REPORT EXPORTER"), 2, title_column);
  hero_tagline_label->setStyleSheet(hero_tagline_style());
  title_layout->addWidget(hero_title_label);
  title_layout->addWidget(hero_tagline_label);
  title_layout->addStretch(1);
  layout->addWidget(title_column, 6);
  layout->addSpacing(20);

  hero_separator = new QFrame(hero_frame);
  hero_separator->setFixedWidth(1);
  hero_separator->setStyleSheet(hero_separator_style());
  layout->addWidget(hero_separator);
  layout->addSpacing(17);

  auto* notice_column = new QWidget(hero_frame);
  // 545 wide from the design size up (the title takes what is left); on a
  // narrower window it gives way down to its sentence's width before the
  // content has to scroll.
  notice_column->setMaximumWidth(545);
  auto* notice_layout = new QVBoxLayout(notice_column);
  notice_layout->setContentsMargins(0, 0, 0, 0);
  notice_layout->setSpacing(0);
  notice_layout->addSpacerItem(new QSpacerItem(545, 0, QSizePolicy::Preferred, QSizePolicy::Fixed));
  hero_notice_label =
      new QLabel(QString::fromUtf8("解析纯本地运行，不会上传任何TXT原始文件及解析结果文件数据。"), notice_column);
  hero_notice_label->setStyleSheet(hero_notice_style());
  notice_layout->addWidget(hero_notice_label);
  layout->addWidget(notice_column, 0);
  return hero_frame;
}

QWidget* WindowView::build_directory_row(const QString& label, QLineEdit** field, const QString& caption,
                                         bool also_fill_output) {
  auto* row = new QWidget(window);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* name = new QLabel(label, row);
  set_role(name, "fieldLabel");
  name->setFixedWidth(58);
  layout->addWidget(name);
  auto* edit = new QLineEdit(row);
  edit->setFixedHeight(35);
  layout->addWidget(edit, 1);
  auto* browse = new QPushButton(QString::fromUtf8("浏览"), row);
  set_role(browse, "secondaryButton");
  browse->setFixedSize(111, 35);
  browse->setCursor(Qt::PointingHandCursor);
  layout->addWidget(browse);
  *field = edit;
  busy_disabled_widgets.push_back(edit);
  busy_disabled_widgets.push_back(browse);
  connect(browse, &QPushButton::clicked, this,
          [this, edit, caption, also_fill_output] { choose_directory(edit, caption, also_fill_output); });
  return row;
}

// One group of toggle buttons on the options row: its keys with their
// labels, the key ticked at start and the map the buttons are kept in.
struct WindowView::OptionGroup {
  const char* label;
  int row_width;
  std::vector<std::pair<std::string, QString>> keys;
  QSize size;
  std::string checked;
  std::map<std::string, QAbstractButton*>* buttons;
};

std::vector<WindowView::OptionGroup> WindowView::option_groups() {
  // The buttons are keyed by the names the options are read back from.
  std::vector<std::pair<std::string, QString>> split_keys;
  for (const SplitMode mode : kSplitModes) {
    split_keys.emplace_back(split_mode_name(mode), QString::fromStdString(split_mode_label(mode)));
  }
  // The format buttons are labelled by the formats' names too.
  const std::string& xlsx = export_format_name(ExportFormat::xlsx);
  const std::string& csv = export_format_name(ExportFormat::csv);
  const std::string& db = export_format_name(ExportFormat::db);
  const std::string& yes = compression_choice_name(true);
  const std::string& no = compression_choice_name(false);
  return {
      {"子列拆分", 318, split_keys, QSize(80, 35), split_mode_name(split_mode), &split_mode_buttons},
      {"导出格式", 258, {{xlsx, QString::fromStdString(xlsx)}, {csv, QString::fromStdString(csv)},
                         {db, QString::fromStdString(db)}}, QSize(60, 35), csv, &format_buttons},
      {"文件压缩", 176, {{yes, QString::fromUtf8("是")}, {no, QString::fromUtf8("否")}}, QSize(52, 35),
       compression_choice_name(compress_output), &compress_buttons},
  };
}

// The option groups, then the result name; on a window too narrow for the
// name to show whole beside them (a 1024-wide screen) the name takes a line
// of its own under them.
QWidget* WindowView::build_options_row() {
  const std::vector<OptionGroup> groups = option_groups();
  auto* row = new QWidget(window);
  auto* row_layout = new ui::WrappingRowLayout(row, 8);
  auto* lead = new QWidget(row);
  auto* layout = new QHBoxLayout(lead);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (const OptionGroup& group : groups) {
    QWidget* field_row = build_option_group(lead, group);
    layout->addWidget(field_row);
    // 36 between the groups and before the result name, down to 12 before
    // the name wraps.
    layout->addSpacing(12);
    layout->addSpacerItem(new QSpacerItem(24, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
    busy_disabled_widgets.push_back(field_row);
  }
  row_layout->addWidget(lead);
  row_layout->addWidget(build_result_name_row(row));
  busy_disabled_widgets.push_back(result_name_edit);
  refresh_result_name();
  return row;
}

QWidget* WindowView::build_option_group(QWidget* row, const OptionGroup& group) {
  FieldRow field = make_field_row(row, QString::fromUtf8(group.label), 60, group.row_width);
  for (const auto& [key, text] : group.keys) {
    auto* button = new ToggleButton(text, false, field.row);
    button->setFixedSize(group.size);
    button->setChecked(key == group.checked);
    field.layout->addWidget(button);
    (*group.buttons)[key] = button;
    connect(button, &QPushButton::clicked, this, [this, buttons = group.buttons, key] {
      if (buttons == &format_buttons) {
        refresh_result_name();
        return;
      }
      if (buttons == &split_mode_buttons) {
        split_mode = parse_split_mode(key).value_or(SplitMode::partial);
      } else {
        compress_output = parse_compression_choice(key).value_or(false);
      }
      for (auto& [other, other_button] : *buttons) other_button->setChecked(other == key);
    });
  }
  return field.row;
}

QWidget* WindowView::build_result_name_row(QWidget* row) {
  auto* name_row = new QWidget(row);
  auto* name_layout = new QHBoxLayout(name_row);
  name_layout->setContentsMargins(0, 0, 0, 0);
  name_layout->setSpacing(6);
  auto* name_label = new QLabel(QString::fromUtf8("结果文件名"), name_row);
  set_role(name_label, "fieldLabel");
  name_label->setFixedWidth(74);
  name_layout->addWidget(name_label);
  const QString default_name = QString::fromStdString(default_export_base_name());
  auto* edit = new ui::WholeTextLineEdit(default_name, name_row);
  // Never so narrow that the CSV hint or a name of the default's length
  // shows only its end.
  edit->set_texts_to_fit({QString::fromUtf8(kCsvResultNameHint), default_name});
  edit->setFixedHeight(35);
  result_name_edit = edit;
  name_layout->addWidget(result_name_edit, 1);
  return name_row;
}

QWidget* WindowView::build_action_row() {
  auto* row = new QWidget(window);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  scan_button = new QPushButton(QString::fromUtf8("扫描可解析文件"), row);
  set_role(scan_button, "secondaryButton");
  scan_button->setFixedSize(140, 39);
  scan_button->setCursor(Qt::PointingHandCursor);
  connect(scan_button, &QPushButton::clicked, this, [this] { commands.scan(); });
  layout->addWidget(scan_button);
  export_button = new QPushButton(QString::fromUtf8("开始导出"), row);
  set_role(export_button, "accentButton");
  export_button->setFixedSize(115, 39);
  export_button->setCursor(Qt::PointingHandCursor);
  connect(export_button, &QPushButton::clicked, this, [this] { commands.export_files(); });
  layout->addWidget(export_button);
  layout->addSpacing(4);
  progress_bar = new QProgressBar(row);
  progress_bar->setRange(0, 100);
  progress_bar->setValue(0);
  progress_bar->setTextVisible(false);
  progress_bar->setFixedHeight(18);
  layout->addWidget(progress_bar, 1, Qt::AlignVCenter);
  return row;
}

QWidget* WindowView::build_check_group(QWidget* parent, const QString& title, ScrollableCheckGroup** group,
                                       SelectAllCheckBox** select_all) {
  auto* panel = new QWidget(parent);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(panel);
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(0, 0, 0, 0);
  header_layout->setSpacing(8);
  auto* title_label = new QLabel(title + QStringLiteral(" [0/0]"), header);
  title_label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(color(P::TEXT_SOFT)));
  header_layout->addWidget(title_label);
  header_layout->addSpacing(6);
  auto* box = new SelectAllCheckBox(QString::fromUtf8("全选"), header);
  header_layout->addWidget(box);
  header_layout->addStretch(1);
  layout->addWidget(header);
  layout->addSpacing(8);

  auto* body = new QWidget(panel);
  auto* body_layout = new QHBoxLayout(body);
  body_layout->setContentsMargins(4, 0, 4, 0);
  body_layout->setSpacing(0);
  auto* checklist = new ScrollableCheckGroup(title, body);
  checklist->set_title_label(title_label);
  checklist->set_counts(0, 0);
  body_layout->addWidget(checklist);
  layout->addWidget(body, 1);

  *group = checklist;
  *select_all = box;
  busy_disabled_widgets.push_back(box);
  busy_disabled_widgets.push_back(checklist);
  // The box's own click would cycle its three states; the list decides it.
  connect(box, &QCheckBox::clicked, this, [this, checklist] { select_all_clicked(checklist); });
  return panel;
}

void WindowView::choose_directory(QLineEdit* field, const QString& caption, bool also_fill_output) {
  // What QFileDialog::getExistingDirectory does, with the dialog at hand.
  QFileDialog dialog(window, caption, browse_start_folder(field));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setSupportedSchemes({QStringLiteral("file")});
  widen_places_list(dialog);
  // The application's padding of line edits leaves the list's own editor (a
  // new folder's name, a rename) no room for its text: a blank box.
  dialog.setStyleSheet(QStringLiteral("QAbstractItemView QLineEdit { padding: 0px; }"));
  if (dialog.exec() != QDialog::Accepted) return;
  const QString chosen = dialog.selectedUrls().value(0).toLocalFile();
  if (chosen.isEmpty()) return;
  const QString text = QString::fromStdString(path_display_text(std::filesystem::path(qstring_to_utf8(chosen))));
  field->setText(text);
  if (also_fill_output && output_dir_edit) output_dir_edit->setText(text);
}

void WindowView::apply_skin_styles() {
  apply_skin_icons();
  if (caption_bar) caption_bar->apply_theme();
  if (hero_frame) hero_frame->setStyleSheet(hero_frame_style());
  if (hero_title_label) hero_title_label->setStyleSheet(hero_title_style());
  if (hero_tagline_label) hero_tagline_label->setStyleSheet(hero_tagline_style());
  if (hero_separator) hero_separator->setStyleSheet(hero_separator_style());
  if (hero_notice_label) hero_notice_label->setStyleSheet(hero_notice_style());
  if (update_notice_label) update_notice_label->setStyleSheet(update_notice_style());
  if (txt_select_all) txt_select_all->apply_theme();
  if (report_select_all) report_select_all->apply_theme();
}

}  // namespace mml::app
