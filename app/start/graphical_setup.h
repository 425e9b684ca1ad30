// The steps of the graphical road before its event loop, shared by main and
// the in-process GUI tests so both run the same window set-up.
#pragma once

#include <memory>
#include <string>

#include <QString>

class QApplication;

namespace mml::app {

class MainWindow;

// Application name and version, Qt's own Chinese texts, the skin (the
// "--skin" value, else the saved one), the application stylesheet and the
// window icon.
void prepare_graphical_application(QApplication& app, const std::string& skin_id);
// Qt's own translations for the Chinese interface, so that its standard
// dialogs (the folder dialog behind Browse) and the context menus of text
// fields do not speak English; with them the few file-dialog texts that the
// distribution's catalogue lacks. Loaded once per application; false when
// the translation file is missing or unreadable, and the program starts
// anyway.
bool load_qt_translations(QApplication& app);
// The main window (hidden) with its window chrome, handed the program's cloud
// client and the sweep of this process's parse folders.
std::unique_ptr<MainWindow> make_main_window();

// The screenshot mode's single shot: the window as PNG at path, then quit
// (exit code 1 with a stderr line when the picture cannot be saved).
void save_screenshot_and_quit(MainWindow* window, QApplication* app, const QString& path);

}  // namespace mml::app
