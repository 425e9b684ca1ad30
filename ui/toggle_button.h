// The flat, checkable option button of the option rows; it shows its state
// by colour alone and restyles on every toggle and skin change.
#pragma once

#include <QPushButton>

namespace mml::ui {

class ToggleButton : public QPushButton {
  Q_OBJECT

 public:
  ToggleButton(const QString& text, bool alt_style = false, QWidget* parent = nullptr);
  ~ToggleButton() override = default;

  void apply_theme();

 private:
  bool alt_style = false;
};

}  // namespace mml::ui
