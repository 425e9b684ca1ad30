// Task progress on the taskbar, twice: the taskbar button's own progress bar
// and an animated window icon in which water rises with the progress and a
// check mark pops in on completion. Never raises: a missing taskbar service
// or icon conversion disables that part, with one log line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/gui/icon_handle.h"
#include "platform/gui/taskbar_list.h"

class QTimer;

namespace mml::ui {

class TaskbarWaterProgress : public QObject {
  Q_OBJECT

 public:
  TaskbarWaterProgress(QWidget* window, QObject* parent = nullptr);
  ~TaskbarWaterProgress() override;

  void start();
  void set_progress(double percent);
  void complete();
  // Error state on the taskbar, cleared after 2,500 ms.
  void fail();
  void reset();
  // Like reset; also safe while idle (the window is closing).
  void stop();
  void set_base_icon(const QIcon& icon);
  // One animation step (the 90 ms timer's slot).
  void tick();

  std::function<void(const std::string&)> log;

  bool is_active() const { return active; }
  bool is_completing() const { return completing; }
  double target() const { return target_percent; }
  double displayed() const { return displayed_percent; }
  int native_value() const { return last_native_value; }
  QIcon base() const { return base_icon; }

 private:
  void set_native_value(int value);
  void clear_native_progress();
  bool ensure_taskbar();
  void apply_window_icon(const QIcon& icon);
  void restore_base_icon();
  void write_log(const std::string& line) const;

  QPointer<QWidget> window;
  QTimer* timer = nullptr;
  bool active = false;
  bool completing = false;
  double target_percent = 0;
  double displayed_percent = 0;
  int last_native_value = -1;
  int last_icon_level = -1;
  std::int64_t last_icon_push = 0;
  std::int64_t started_at = 0;
  std::int64_t completed_at = 0;
  QIcon base_icon;
  std::unique_ptr<platform::TaskbarList> taskbar;
  platform::IconHandle hicon;
  bool taskbar_failed = false;
  bool icon_failure_logged = false;
};

}  // namespace mml::ui
