// The skin's icons on the window, the taskbar and the desktop shortcut, and
// the hero logo's slow animation, still and faded while a task runs.
#include "app/window/window_view.h"

#include <thread>

#include <QApplication>
#include <QMainWindow>

#include "foundation/time_helpers.h"
#include "platform/gui/app_folders.h"
#include "ui/active_palette.h"
#include "ui/app_icons.h"
#include "ui/caption_bar.h"
#include "ui/logo_art.h"
#include "ui/taskbar_water_progress.h"

namespace mml::app {

using ui::Skin;
using ui::SkinIconSet;
using ui::current_skin_key;
using ui::fade_pixmap;
using ui::find_skin;
using ui::icon_file_image;
using ui::make_skin_icon_set;
using ui::render_logo_pixmap;
using ui::write_skin_icon_file;

void WindowView::apply_skin_icons() {
  const Skin* skin = find_skin(current_skin_key());
  if (!skin) return;
  const QString key = QString::fromStdString(skin->key);
  // The same skin again costs nothing. The id is stored only once a logo was made, so a failed
  // attempt is tried again on the next call.
  if (key == icon_skin_id) return;
  const SkinIconSet icons = make_skin_icon_set(*skin);
  if (icons.logo.isNull()) return;
  icon_skin_id = key;
  const bool running = task_running();

  // Drawn at the current clock, so a skin change keeps the logo's place in its animation.
  const QPixmap hero = render_logo_pixmap(*skin, 102, logo_clock_seconds);
  if (hero_logo_label && !hero.isNull()) {
    if (running) {
      hero_logo_label->setPixmap(fade_pixmap(hero, skin->busy_logo_opacity));
      // Spares the next timer tick drawing the same faded frame again.
      logo_still_shown = true;
    } else {
      hero_logo_label->setPixmap(hero);
    }
  }
  // While a task runs the window's icon is left alone, and the new one goes only to the taskbar
  // progress as its base.
  if (!running) {
    QApplication::setWindowIcon(icons.icon);
    window->setWindowIcon(icons.icon);
  }
  if (taskbar_progress) taskbar_progress->set_base_icon(icons.icon);
  if (caption_bar) caption_bar->apply_theme();

  const QString app_data = platform::roaming_app_data_path();
  if (!app_data.isEmpty()) {
    // The detached thread may outlive the view, so the worker is static and gets its own copies; a
    // QImage, unlike a QPixmap, may be used off the GUI thread.
    std::thread(&WindowView::icon_export_worker, app_data, key, icon_file_image(icons.logo)).detach();
  }
}

void WindowView::icon_export_worker(QString app_data, QString skin_key, QImage image) {
  // Writes the file under a temporary name and renames it into place, then
  // points the desktop shortcuts at it; silent on every failure.
  write_skin_icon_file(app_data, skin_key, image);
}

void WindowView::advance_logo_animation() {
  const Skin* skin = find_skin(current_skin_key());
  if (!skin) return;
  const std::int64_t now = now_epoch_ms();
  const std::int64_t previous = logo_last_tick_ms;
  // Stamped on ticks that draw nothing too, so after an hour minimised or a long task the clock
  // moves on by one tick's interval instead of jumping.
  logo_last_tick_ms = now;
  if (!window->isVisible() || window->isMinimized()) return;
  // The first tick has no predecessor and counts as one 100 ms period, adding 0.1 s.
  const std::int64_t elapsed = previous == 0 ? 100 : now - previous;
  if (task_running()) {
    if (!logo_still_shown && hero_logo_label) {
      logo_still_shown = true;
      const QPixmap logo = render_logo_pixmap(*skin, 102, logo_clock_seconds);
      if (!logo.isNull()) hero_logo_label->setPixmap(fade_pixmap(logo, skin->busy_logo_opacity));
    }
    return;
  }
  logo_still_shown = false;
  logo_clock_seconds += static_cast<double>(elapsed) / 1000.0;
  const QPixmap logo = render_logo_pixmap(*skin, 102, logo_clock_seconds);
  if (!logo.isNull() && hero_logo_label) hero_logo_label->setPixmap(logo);
}

}  // namespace mml::app
