// The frameless main window's own title bar: the application icon, the
// title, optional tool widgets and three painted window buttons. Dragging
// and resizing are the window's native hit testing, which asks the bar
// whether a point lies on one of its buttons.
#pragma once

#include <QPoint>
#include <QWidget>

#include "ui/caption_button.h"

class QLabel;

namespace mml::ui {

class CaptionBar : public QWidget {
 public:
  explicit CaptionBar(QWidget* parent = nullptr);
  ~CaptionBar() override = default;

  // Restyles from the palette; the owner calls it after a skin change and
  // whenever it replaces the application icon.
  void apply_theme();
  void set_title(const QString& text);
  // Places widget just left of the window buttons; null is ignored.
  void add_tool_widget(QWidget* widget);
  // True when the deepest child at pos (bar coordinates) is a button.
  bool is_over_button(const QPoint& pos) const;
  // Repaints the maximise button so its glyph follows the window state.
  void refresh_maximize_button();

  QLabel* icon() const { return icon_label; }
  QLabel* title() const { return title_label; }
  CaptionButton* minimize() const { return minimize_button; }
  CaptionButton* maximize() const { return maximize_button; }
  CaptionButton* close_btn() const { return close_button; }

 private:
  QLabel* icon_label = nullptr;
  QLabel* title_label = nullptr;
  CaptionButton* minimize_button = nullptr;
  CaptionButton* maximize_button = nullptr;
  CaptionButton* close_button = nullptr;
  QWidget* tool_widget = nullptr;
};

}  // namespace mml::ui
