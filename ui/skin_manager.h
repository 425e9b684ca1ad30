// The process-wide owner of the skin choice: starts on the "--skin" option
// or "deepblue", restores the saved skin once the main window exists,
// applies a new skin (palette, application stylesheet, window chrome of every
// top-level window) and announces it with skinChanged, to which the widgets
// connect to restyle. The choice is remembered under "ui/skin" in the user's
// INI settings file, except while the command line forces a skin.
#pragma once

#include <QObject>
#include <QString>

namespace mml::ui {

class SkinManager : public QObject {
  Q_OBJECT

 public:
  static SkinManager& instance();
  static QString default_skin_id();
  // The saved "ui/skin" when it names a skin, else the default.
  static QString load_saved_skin();

  // Once, before the stylesheet is first built: the palette switches to
  // cli_skin when it names a skin (which then is never saved), else to the
  // default. No stylesheet, no signal.
  void init(const QString& cli_skin);
  // The saved skin, unless the command line forced one.
  void restore_saved_skin();
  // The menu's choice: false for an unknown id; otherwise saves it (unless
  // forced), applies it and answers true.
  bool set_skin(const QString& id);
  // Applies a skin of the table that is not the current one.
  void apply_skin(const QString& id);

  QString current() const { return current_id; }
  bool is_forced() const { return forced; }

 signals:
  void skinChanged(const QString& id);

 private:
  SkinManager() = default;

  QString current_id = default_skin_id();
  QString saved_id;
  bool forced = false;
};

}  // namespace mml::ui
