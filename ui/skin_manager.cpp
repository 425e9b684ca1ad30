// Skin choice, persistence and the switch.
#include "ui/skin_manager.h"

#include <QApplication>
#include <QSettings>
#include <QWidget>

#include <memory>

#include "platform/gui/app_folders.h"
#include "ui/active_palette.h"
#include "ui/qt_text.h"
#include "ui/window_chrome.h"

namespace mml::ui {

namespace {

constexpr const char* kSkinKey = "ui/skin";

std::unique_ptr<QSettings> open_settings() {
  const QString path = platform::settings_file_path();
  if (path.isEmpty())
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Corvanta"),
                                       QStringLiteral("Tabrix"));
  return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

bool names_skin(const QString& id) { return !id.isEmpty() && find_skin(qstring_to_utf8(id)) != nullptr; }

}  // namespace

SkinManager& SkinManager::instance() {
  static SkinManager* manager = new SkinManager();  // lives until exit, like the application
  return *manager;
}

QString SkinManager::default_skin_id() { return QStringLiteral("deepblue"); }

QString SkinManager::load_saved_skin() {
  const QString value = open_settings()->value(kSkinKey).toString();
  return names_skin(value) ? value : default_skin_id();
}

void SkinManager::init(const QString& cli_skin) {
  forced = false;
  saved_id = load_saved_skin();
  if (names_skin(cli_skin)) {
    forced = true;
    current_id = cli_skin;
  } else {
    current_id = default_skin_id();
  }
  apply_skin_palette(qstring_to_utf8(current_id));
}

void SkinManager::restore_saved_skin() {
  if (forced) return;
  apply_skin(names_skin(saved_id) ? saved_id : default_skin_id());
}

bool SkinManager::set_skin(const QString& id) {
  if (!names_skin(id)) return false;
  if (!forced) {
    saved_id = id;
    auto settings = open_settings();
    settings->setValue(kSkinKey, id);
    settings->sync();
  }
  apply_skin(id);
  return true;
}

void SkinManager::apply_skin(const QString& id) {
  if (!names_skin(id) || id == current_id) return;
  current_id = id;
  apply_skin_palette(qstring_to_utf8(id));
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    app->setStyleSheet(QString::fromStdString(build_app_stylesheet()));
    for (QWidget* window : QApplication::topLevelWidgets()) apply_window_chrome(window);
  }
  emit skinChanged(id);
}

}  // namespace mml::ui
