// uigallery: a developer's look at the GUI pieces, never shipped.
//
//   uigallery skins                          the skin table as JSON
//   uigallery logo KEY SIZE OUT.png          one still logo
//   uigallery shots --skin KEY [--from KEY] --out DIR
//   uigallery crop IN.png X Y W H OUT.png    part of a picture, twice the size
//
// "shots" shows each scene as a real window the size of the screen and,
// once painted, grabs the screen into DIR/<scene>.png. With --from the
// windows are built in that skin and switched to --skin before the pictures
// are taken, which shows how the widgets follow a skin change.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "scenes.h"
#include "ui/active_palette.h"
#include "ui/app_icons.h"
#include "ui/caption_bar.h"
#include "ui/logo_art.h"
#include "ui/qt_text.h"
#include "ui/skin_manager.h"
#include "ui/skin_switch_button.h"
#include "ui/themed_dialog.h"
#include "ui/update_popup_dialog.h"

namespace {

using namespace mml::ui;

// Shows the program's skins, logos and widgets outside the program, as JSON on standard output or
// as picture files. main picks the command and checks its arguments; exit code 2 stands for a
// wrong call. For pictures of whole scenes, shots sets the skin in the shared SkinManager, builds
// one window after another and hands each to save_screen, which runs the event loop for a while
// before it grabs. The order matters: the skin is set before widgets are built, and one scene is
// closed or hidden before the next is taken.
int usage() {
  std::fputs(
      "usage: uigallery skins\n"
      "       uigallery logo KEY SIZE OUT.png\n"
      "       uigallery shots --skin KEY [--from KEY] --out DIR\n"
      "       uigallery crop IN.png X Y W H OUT.png\n",
      stderr);
  return 2;
}

// Takes more than strings: any range whose elements can construct an mml::Json will do, and
// print_skins also passes lists of doubles.
mml::Json strings(const auto& list) {
  mml::Json out = mml::Json::array();
  for (const auto& s : list) out.push_back(mml::Json(s));
  return out;
}

// Builds one record per skin, in the order skins() gives them, with the artwork values nested
// under "art". Related fields are packed into short arrays there, so a reader of the JSON tells
// them apart by position alone.
int print_skins() {
  mml::Json table = mml::Json::array();
  for (const Skin& skin : skins()) {
    mml::Json record = mml::Json::object();
    record.set("key", skin.key);
    record.set("display_name", skin.display_name);
    record.set("description", skin.description);
    record.set("dark", skin.dark);
    record.set("colors", strings(skin.colors));
    record.set("accent_shades", strings(skin.accent_shades));
    record.set("busy_logo_opacity", skin.busy_logo_opacity);
    const SkinArt& a = skin.art;
    mml::Json art = mml::Json::object();
    // Position carries the meaning: top, middle, bottom here, and top, left, right for the glow.
    // Reordering a list changes the output's format without any key changing.
    art.set("background", strings(std::vector<std::string>{a.background_top, a.background_middle, a.background_bottom}));
    art.set("glow", strings(std::vector<std::string>{a.glow_top, a.glow_left, a.glow_right}));
    mml::Json letters = mml::Json::array();
    // Each letter becomes an array of three: top, bottom, halo.
    for (const auto& l : a.letters) letters.push_back(strings(std::vector<std::string>{l.top, l.bottom, l.halo}));
    art.set("letters", letters);
    art.set("subtitle_text", a.subtitle_text);
    art.set("maker", strings(std::vector<std::string>{a.maker_text, a.maker_rule}));
    art.set("bracket", strings(std::vector<std::string>{a.bracket_start, a.bracket_end}));
    art.set("rule", strings(std::vector<std::string>{a.rule_start, a.rule_end}));
    art.set("vignette", a.vignette);
    art.set("rain_colors", strings(a.rain_colors));
    art.set("rain_backdrop", a.rain_backdrop);
    // Two numbers, base first and span second; the particle pair below follows the same order.
    art.set("rain_alpha", strings(std::vector<double>{a.rain_alpha_base, a.rain_alpha_span}));
    art.set("particle_ramp", strings(a.particle_ramp));
    art.set("particle_alpha", strings(std::vector<double>{a.particle_alpha_base, a.particle_alpha_span}));
    art.set("ring_colors", strings(a.ring_colors));
    art.set("core_colors", strings(a.core_colors));
    art.set("badge_text_colors", strings(a.badge_text_colors));
    art.set("star_colors", strings(a.star_colors));
    art.set("outline", a.outline);
    record.set("art", art);
    table.push_back(record);
  }
  std::printf("%s\n", table.dump_indented().c_str());
  return 0;
}

// Waits in a nested event loop, so windows go on being shown, painted and animated meanwhile; a
// plain sleep would hold all of that up. Other handlers can therefore run before this returns.
void wait_ms(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

QRect screen_rect() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the windows still need a size, so a fixed 1920 by 1080 is used.
  return screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
}

// The screen as a user sees it; the window alone where the platform cannot
// grab a screen (offscreen).
bool save_screen(QWidget* window, const QString& path) {
  // Showing a window only asks for it to appear. The pause gives it time to be mapped and painted,
  // so the grab does not catch an earlier state.
  wait_ms(350);
  QPixmap picture;
  // Window id 0 stands for the whole screen, so dialogs and menus lying over the window come into
  // the picture too.
  if (QScreen* screen = QGuiApplication::primaryScreen()) picture = screen->grabWindow(0);
  if (picture.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen")) picture = window->grab();
  const bool ok = picture.save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

// Returns the same widget, now a frameless top-level window, and leaves its ownership with the
// caller. The flags are set before show() because changing them hides a widget that is already
// visible.
QWidget* show_full(QWidget* content) {
  content->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  content->setGeometry(screen_rect());
  content->show();
  return content;
}

// Takes over the dialog: it is closed and deleted here, so callers pass a fresh one and must not
// use it afterwards. show() is used because exec() would block until somebody answered the dialog.
void show_dialog_over(QWidget* sheet, QDialog* dialog, const QString& path) {
  dialog->show();
  save_screen(sheet, path);
  dialog->close();
  delete dialog;
  // Lets the closed dialog vanish from the screen before the next one is photographed.
  wait_ms(50);
}

int shots(const QString& key, const QString& from, const QString& out_dir) {
  // Both keys are checked before anything is created, so a mistyped skin leaves no output folder
  // behind. An empty "from" is allowed and means no skin change.
  if (!find_skin(qstring_to_utf8(key)) || (!from.isEmpty() && !find_skin(qstring_to_utf8(from)))) {
    std::fprintf(stderr, "unknown skin\n");
    return 2;
  }
  QDir().mkpath(out_dir);
  const QDir out(out_dir);
  // Has to come before the first use of SkinManager, so that whatever reads APPDATA later finds
  // the temporary folder.
  qputenv("APPDATA", QDir::temp().filePath("uigallery-appdata").toUtf8());  // never touch the user's settings
  auto& manager = SkinManager::instance();
  manager.init(from.isEmpty() ? key : from);
  qApp->setStyleSheet(QString::fromStdString(build_app_stylesheet()));
  QApplication::setWindowIcon(make_skin_icon_set(current_skin()).icon);

  std::unique_ptr<QWidget> sheet(show_full(mml::gallery::build_widget_sheet()));
  if (!from.isEmpty()) {
    // Gives the sheet time to appear and paint in the old skin first, so the switch acts on live
    // widgets and not on ones still being set up.
    wait_ms(100);
    manager.apply_skin(key);
    // The icon was drawn for the skin in force earlier, so it is made again after the switch.
    QApplication::setWindowIcon(make_skin_icon_set(current_skin()).icon);
    // The caption bar is restyled by its owner.
    for (QWidget* w : sheet->findChildren<QWidget*>(QStringLiteral("captionBar")))
      if (auto* bar = dynamic_cast<CaptionBar*>(w)) bar->apply_theme();
  }
  bool ok = save_screen(sheet.get(), out.filePath("widgets.png"));

  // The skin menu, opened under the skin button.
  if (auto* button = sheet->findChild<SkinSwitchButton*>()) {
    QMenu* menu = button->build_skin_menu();
    // Applies the style sheet to the menu now, so that the sizeHint() used for its position
    // already includes the styled fonts and padding.
    menu->ensurePolished();
    // Lines up the right edges, 4 pixels below the button: a button 40 wide and a menu 200 wide
    // give x = -160 in the button's coordinates. popup() returns at once, which leaves the menu
    // open for the picture.
    menu->popup(button->mapToGlobal(QPoint(button->width() - menu->sizeHint().width(), button->height() + 4)));
    // &= does not short-circuit: the picture is taken even when an earlier one failed, and one
    // failure is enough to keep ok false to the end.
    ok &= save_screen(sheet.get(), out.filePath("skin_menu.png"));
    menu->close();
    delete menu;
  }

  struct Message {
    // Only the picture's file name. The look comes from the kind, so the success scenes use "info"
    // and the confirm scene uses "warning".
    const char* scene;
    const char* kind;
    const char* text;
    bool ask;
  };
  const Message messages[] = {
      {"dialog_info", "info", "请先选择输入文件夹，然后点击“扫描”。", false},
      {"dialog_success", "info", "导出完成：已生成 3 个文件。\nD:/数据/华东_核心网<2026>.xlsx", false},
      {"dialog_warning", "warning", "当前已有任务正在运行，请等待完成。", false},
      {"dialog_error", "error", "任务失败，详细信息已经写入日志。", false},
      {"dialog_confirm", "warning", "输出文件已存在，是否覆盖？\nMML_报表_20260312.xlsx", true},
      // 150-character paths: the end of the name must stay readable.
      {"dialog_error_long_path", "error",
       "任务失败，详细信息已经写入日志。\n[LocalLog] /home/engineer/tabrix_output/logs/"
       "parser_error_20260312_235959_huadong_core_network_capture_batch_0042_retry_03_full_detail_with_"
       "extras_abc_123456.log",
       false},
      {"dialog_success_long_path", "info",
       "导出完成：已生成 1 个文件。\n/home/engineer/tabrix_output/exports/"
       "MML_report_huadong_core_network_capture_batch_0042_20260312_235959_all_reports_merged_final_"
       "version_b_123456.xlsx",
       false},
  };
  for (const Message& m : messages)
    show_dialog_over(sheet.get(), new ThemedDialog(sheet.get(), QString::fromUtf8(m.text), m.kind, m.ask),
                     out.filePath(QString::fromLatin1(m.scene) + ".png"));
  show_dialog_over(sheet.get(),
                   new UpdatePopupDialog(sheet.get(), QStringLiteral("发现新版本 v2.2.0：新增 SQLite 导出，修复若干问题。"), false),
                   out.filePath("update_optional.png"));
  show_dialog_over(sheet.get(),
                   new UpdatePopupDialog(sheet.get(), QStringLiteral("当前版本已停止支持，请升级到 v2.2.0。"), true),
                   out.filePath("update_required.png"));
  // Takes the widget sheet off the screen, so that it cannot cover or show behind the full-size
  // windows that follow.
  sheet->hide();

  const QRect screen = screen_rect();
  // Holds builders, not widgets, so each window is built only when its turn comes. The splash
  // builder refers to the local screen rectangle, which is fine because it is called before this
  // function returns.
  const std::vector<std::pair<const char*, std::function<QWidget*()>>> sheets = {
      {"splash", [&] { return mml::gallery::build_splash_still(screen.width(), screen.height()); }},
      {"logos", [] { return mml::gallery::build_logo_sheet(); }},
      {"water", [] { return mml::gallery::build_water_sheet(); }},
  };
  for (const auto& [scene, build] : sheets) {
    // Owned per pass: the window is destroyed at the end of the loop body, before the next one is
    // built.
    std::unique_ptr<QWidget> window(show_full(build()));
    ok &= save_screen(window.get(), out.filePath(QString::fromLatin1(scene) + ".png"));
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  // QApplication removes the options it knows, such as -platform, from argv and lowers argc, so
  // the counts tested below leave them out. The command name was read before that, so such options
  // belong after it.
  QApplication app(argc, argv);
  if (command == "skins") return print_skins();
  if (command == "logo") {
    if (argc != 5) return usage();
    const Skin* skin = find_skin(argv[2]);
    const int size = std::atoi(argv[3]);
    // atoi gives 0 for text that is no number, so this test refuses that as well as zero and
    // negative sizes.
    if (!skin || size <= 0) return usage();
    return render_logo_pixmap(*skin, size, 0).save(QString::fromLocal8Bit(argv[4]), "PNG") ? 0 : 1;
  }
  if (command == "crop") {  // a closer look at part of a picture, scaled 2x
    if (argc != 8) return usage();
    const QImage in(QString::fromLocal8Bit(argv[2]));
    // For example, X Y W H of 10 20 100 50 copies 100 by 50 pixels starting at (10, 20) and saves
    // them as 200 by 100. An input that cannot be read stays a null image through both steps, and
    // saving it fails with exit code 1.
    const QImage part = in.copy(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    return part.scaled(part.size() * 2).save(QString::fromLocal8Bit(argv[7])) ? 0 : 1;
  }
  if (command == "shots") {
    QString key, from, out;
    // Reads name and value pairs after the command; when an option is repeated, the last value
    // wins.
    for (int i = 2; i + 1 < argc; i += 2) {
      const std::string option = argv[i];
      const QString value = QString::fromLocal8Bit(argv[i + 1]);
      if (option == "--skin") key = value;
      else if (option == "--from") from = value;
      else if (option == "--out") out = value;
      else return usage();
    }
    if (key.isEmpty() || out.isEmpty()) return usage();
    return shots(key, from, out);
  }
  return usage();
}
