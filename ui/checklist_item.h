// One clickable checklist row: a painted check box and a plain-text label
// (file and report names may hold "<"). A left click anywhere on the row,
// the label included, flips it. A name wider than the row is shown elided
// in the middle, keeping its end (what tells captures apart, and ".txt"),
// with the whole name as the row's tooltip; so a row never asks for more
// width than its list has. A long list reuses a few of these for the
// rows in view (ScrollableCheckGroup), giving each another row as it scrolls.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace mml::ui {

class ChecklistItem : public QFrame {
  Q_OBJECT

 public:
  ChecklistItem(const QString& text, bool checked, QWidget* parent = nullptr);
  ~ChecklistItem() override = default;

  QString text() const { return item_text; }
  bool is_checked() const { return checked; }
  // Stores, restyles and emits toggled only when the value changes.
  void set_checked(bool value);
  // Shows another row's text and state; restyles only when the state
  // changes and emits nothing.
  void show_row(const QString& text, bool value);
  void apply_theme();
  // Shows the name, elided when it does not fit.
  QLabel* text_label() const { return label; }

 signals:
  void toggled(bool checked);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString item_text;
  bool checked = false;
  QLabel* label = nullptr;
};

}  // namespace mml::ui
