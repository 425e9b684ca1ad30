// Taskbar progress and the water window icon.
#include "ui/taskbar_water_progress.h"

#include <QTimer>

#include <cstdio>

#include "foundation/rounding.h"
#include "foundation/time_helpers.h"
#include "platform/gui/window_manager.h"
#include "ui/water_icon.h"

namespace mml::ui {

// The timer is made here but stays idle until start(). Each tick then eases the shown level
// towards the target, composes an icon frame and updates the native bar; active and completing
// decide which part of that tick does.
TaskbarWaterProgress::TaskbarWaterProgress(QWidget* driven, QObject* parent) : QObject(parent), window(driven) {
  timer = new QTimer(this);
  timer->setInterval(90);
  connect(timer, &QTimer::timeout, this, [this] { tick(); });
}

TaskbarWaterProgress::~TaskbarWaterProgress() {
  stop();
  if (window && !base_icon.isNull()) window->setWindowIcon(base_icon);
}

void TaskbarWaterProgress::write_log(const std::string& line) const {
  if (log) log(line);
}

void TaskbarWaterProgress::start() {
  if (!window) return;
  // The plain icon is taken from the window only once; on a later start the window might still
  // carry a water frame.
  if (base_icon.isNull()) base_icon = window->windowIcon();
  active = true;
  completing = false;
  target_percent = displayed_percent = 0;
  // -1 stands for nothing sent yet, so the first frame is not mistaken for a repeat.
  last_native_value = last_icon_level = -1;
  last_icon_push = 0;
  started_at = steady_now_ns();
  if (ensure_taskbar()) {
    taskbar->set_progress_state(window, platform::kNormal);
    last_native_value = 0;
    taskbar->set_progress_value(window, 0, 100);
  }
  timer->start();
  // Shows the first frame now instead of after the first 90 ms.
  tick();
}

void TaskbarWaterProgress::set_progress(double percent) {
  if (!active || completing) return;
  target_percent = std::max(std::min(percent, 100.0), 0.0);
  // Only rises are eased; when the target drops, the shown level drops with it at once.
  if (displayed_percent > target_percent) displayed_percent = target_percent;
}

void TaskbarWaterProgress::complete() {
  if (!active || !window) return;
  completing = true;
  target_percent = displayed_percent = 100;
  completed_at = steady_now_ns();
  // The native bar is set here because tick no longer touches it while completing. The timer keeps
  // running to animate the full icon until fail, reset or stop.
  set_native_value(100);
  if (!timer->isActive()) timer->start();
  tick();
}

void TaskbarWaterProgress::fail() {
  if (!active) return;
  active = completing = false;
  timer->stop();
  last_icon_level = -1;
  restore_base_icon();
  if (window && ensure_taskbar()) {
    taskbar->set_progress_state(window, platform::kError);
    QTimer::singleShot(2500, this, [this] { clear_native_progress(); });
  }
  last_native_value = -1;
}

void TaskbarWaterProgress::reset() {
  if (!window) return;
  active = completing = false;
  timer->stop();
  last_icon_level = -1;
  restore_base_icon();
  last_native_value = -1;
  if (ensure_taskbar()) taskbar->set_progress_state(window, platform::kNoProgress);
}

void TaskbarWaterProgress::stop() {
  if (active || completing) {
    reset();
    return;
  }
  // Reached when idle, for instance after fail, whose error state on the taskbar is cleared here.
  restore_base_icon();
  clear_native_progress();
  last_native_value = -1;
}

void TaskbarWaterProgress::set_base_icon(const QIcon& icon) {
  if (icon.isNull()) return;
  base_icon = icon;
  // While active the new icon is only stored, and the next tick composes its frame from it.
  if (active) return;
  last_icon_level = -1;
  restore_base_icon();
}

void TaskbarWaterProgress::tick() {
  if (!active || !window) return;
  const std::int64_t now = steady_now_ns();
  const double seconds = (now - started_at) / 1e9;
  if (completing) {
    if (base_icon.isNull()) return;
    apply_window_icon(compose_water_icon(base_icon, 256, 100, seconds, true, (now - completed_at) / 1e9));
    return;
  }
  // Each tick closes 18% of the gap: from 0 towards 50 the level goes to 9, then to 16.38.
  displayed_percent += (target_percent - displayed_percent) * 0.18;
  // The steps shrink but would not quite arrive, so the last 0.05 is taken at once.
  if (std::abs(target_percent - displayed_percent) < 0.05) displayed_percent = target_percent;
  if (!base_icon.isNull()) apply_window_icon(compose_water_icon(base_icon, 256, displayed_percent, seconds, false, 0));
  set_native_value(whole_percent(displayed_percent));
}

void TaskbarWaterProgress::set_native_value(int value) {
  // ensure_taskbar is asked last, so the taskbar object is created only when there is a new value
  // to send.
  if (!window || value < 0 || value > 100 || value == last_native_value || !ensure_taskbar()) return;
  last_native_value = value;
  taskbar->set_progress_value(window, static_cast<unsigned long long>(value), 100);
}

void TaskbarWaterProgress::clear_native_progress() {
  if (window && ensure_taskbar()) taskbar->set_progress_state(window, platform::kNoProgress);
}

bool TaskbarWaterProgress::ensure_taskbar() {
  if (taskbar) return true;
  // A failure is remembered, so it is logged once and not tried again; the icon animation carries
  // on without the native bar.
  if (taskbar_failed) return false;
  long status = 0;
  auto created = platform::TaskbarList::create(&status);
  if (!created) {
    taskbar_failed = true;
    char hr[16];
    // The unsigned cast and mask print a negative status as eight hex digits: -1 becomes
    // 0xFFFFFFFF.
    std::snprintf(hr, sizeof hr, "0x%08lX", static_cast<unsigned long>(status) & 0xFFFFFFFFul);
    write_log(std::string("任务栏动画降级：创建 ITaskbarList3 失败 (hr=") + hr + ")，原生进度条不可用");
    return false;
  }
  if (created->hr_init() < 0) {
    taskbar_failed = true;
    write_log("任务栏动画降级：ITaskbarList3 HrInit 失败，原生进度条不可用");
    return false;
  }
  taskbar = std::move(created);
  return true;
}

void TaskbarWaterProgress::restore_base_icon() {
  if (!window || base_icon.isNull()) return;
  // Set directly first, because apply_window_icon gives up when there is no native handle or the
  // conversion fails.
  window->setWindowIcon(base_icon);
  apply_window_icon(base_icon);
}

void TaskbarWaterProgress::apply_window_icon(const QIcon& icon) {
  if (!window || icon.isNull() || platform::native_window_handle(window) == 0) return;
  const platform::IconHandle handle = make_hicon(icon.pixmap(QSize(256, 256)));
  if (handle.isNull()) {
    // A failing conversion could repeat on every tick, so only the first one is logged; the window
    // keeps the icon it had.
    if (!icon_failure_logged) {
      icon_failure_logged = true;
      write_log("任务栏动画降级：完整图标帧转 HICON 失败");
    }
    return;
  }
  window->setWindowIcon(icon);
  platform::send_window_icons(window, handle);
  // A frame refresh is only worth sending when the level moved or now and
  // then; the native bar has its own updates.
  const int level = whole_percent(displayed_percent);
  const std::int64_t now = steady_now_ns();
  // At a steady level the ticks come about 90 ms apart, so the 200 ms limit, in nanoseconds, lets
  // roughly every third one refresh the frame.
  if (level != last_icon_level || last_icon_level == -1 || now - last_icon_push >= 200'000'000) {
    last_icon_level = level;
    last_icon_push = now;
    platform::refresh_window_frame(window);
  }
  // The member holds on to the handle after this call, and the previous one is replaced only once
  // the window has been sent the new one.
  hicon = handle;
}

}  // namespace mml::ui
