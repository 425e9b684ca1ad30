// The palette-glyph tool button of the caption bar that opens the skin menu.
#pragma once

#include <QIcon>
#include <QSize>
#include <QToolButton>

#include "ui/skin.h"

class QMenu;

namespace mml::ui {

class SkinSwitchButton : public QToolButton {
  Q_OBJECT

 public:
  explicit SkinSwitchButton(QWidget* parent = nullptr);
  ~SkinSwitchButton() override = default;

  void update_tooltip();
  // The menu of the six skins, opened modally below the button's right edge.
  void show_skin_menu();
  // Builds (does not open) the menu show_skin_menu runs.
  QMenu* build_skin_menu();
  // A framed swatch in the skin's own colours (not the active palette's).
  static QIcon make_swatch_icon(const Skin& skin, const QSize& size);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool hovered = false;
};

}  // namespace mml::ui
