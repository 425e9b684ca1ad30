// What the benchmarks that drive the real window share: a home of their own
// (so a developer's settings and history never price or skew a run) and an
// answer to every dialog the window opens.
#pragma once

#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QWidget>

#include "ui/themed_dialog.h"

namespace mml::bench {

// Empties `work` and points every settings and data folder the program reads
// into it, with no session bus (the taskbar progress then stays quiet).
inline void use_own_home(const std::filesystem::path& work) {
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work / "home");
  for (const char* name : {"HOME", "APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    ::setenv(name, (work / "home" / name).c_str(), 1);
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mml-bench-bus", 1);
}

// Every dialog the window opens is answered "确定" at once.
inline void answer_dialogs() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = dynamic_cast<mml::ui::ThemedDialog*>(widget);
    if (dialog && dialog->isVisible()) dialog->finish(1);
  }
}

}  // namespace mml::bench
