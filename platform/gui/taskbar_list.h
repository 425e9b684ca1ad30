// The taskbar button's progress bar. Desktops here read it from the Unity
// launcher protocol: a "com.canonical.Unity.LauncherEntry.Update" signal on
// the session bus for "application://<desktop file>.desktop" carrying
// "progress" (0..1), "progress-visible" and "urgent". KDE's task manager and
// the common docks show it.
//
// Status codes follow the COM convention the callers check: 0 success,
// negative failure (0x80004005 when there is no session bus).
#pragma once

#include <memory>

#include <QString>

class QWidget;

namespace mml::platform {

enum TaskbarProgressState { kNoProgress = 0, kNormal = 2, kError = 4 };

class TaskbarList {
 public:
  // A list bound to a connected session bus; null and *status < 0 without one.
  static std::unique_ptr<TaskbarList> create(long* status);

  long hr_init();  // cannot fail
  long set_progress_state(QWidget* window, TaskbarProgressState state);
  long set_progress_value(QWidget* window, unsigned long long completed, unsigned long long total);

  // "application://" + the application's desktop file name + ".desktop".
  static QString application_uri();

 private:
  TaskbarList() = default;
  long send(bool progress_visible, bool urgent);

  double progress_ = 0.0;
  TaskbarProgressState state_ = kNoProgress;
};

}  // namespace mml::platform
