// Taskbar progress as Unity launcher-entry signals.
#include "platform/gui/taskbar_list.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

namespace mml::platform {

namespace {

constexpr long kFail = static_cast<long>(0x80004005);  // E_FAIL

}  // namespace

std::unique_ptr<TaskbarList> TaskbarList::create(long* status) {
  // The bus is checked before an object exists, so a caller holding a list knows the session bus
  // was connected at creation; later sends still report their own failure.
  if (!QDBusConnection::sessionBus().isConnected()) {
    if (status) *status = kFail;
    return nullptr;
  }
  if (status) *status = 0;
  return std::unique_ptr<TaskbarList>(new TaskbarList());
}

long TaskbarList::hr_init() { return 0; }

QString TaskbarList::application_uri() {
  QString name = QGuiApplication::desktopFileName();
  if (name.isEmpty()) name = QStringLiteral("Tabrix");
  return QStringLiteral("application://") + name + QStringLiteral(".desktop");
}

// The state is stored before sending because set_progress_value repeats it with each new value.
// The window is only checked for null: the signal names the application, not a window.
long TaskbarList::set_progress_state(QWidget* window, TaskbarProgressState state) {
  if (!window) return kFail;
  state_ = state;
  // kNormal shows the bar, kError hides it and marks the entry urgent, and kNoProgress clears
  // both.
  return send(state == kNormal, state == kError);
}

long TaskbarList::set_progress_value(QWidget* window, unsigned long long completed, unsigned long long total) {
  if (!window || total == 0) return kFail;
  // Clamped so the fraction stays within 0..1: 50 of 200 gives 0.25, and 150 of 100 gives 1.0. The
  // zero total was refused above, before the division.
  progress_ = static_cast<double>(completed > total ? total : completed) / static_cast<double>(total);
  return send(state_ == kNormal, state_ == kError);
}

long TaskbarList::send(bool progress_visible, bool urgent) {
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/corvanta/tabrix/launcher"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), progress_);
  properties.insert(QStringLiteral("progress-visible"), progress_visible);
  properties.insert(QStringLiteral("urgent"), urgent);
  signal << application_uri() << properties;
  // Success means the message was queued on the bus, not that a dock has shown it.
  return QDBusConnection::sessionBus().send(signal) ? 0 : kFail;
}

}  // namespace mml::platform
