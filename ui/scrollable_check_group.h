// A group box holding a scrolling column of checklist rows, with a title
// that carries the checked and total counters.
#pragma once

#include <utility>
#include <vector>

#include <QGroupBox>
#include <QString>

#include "ui/checklist_item.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace mml::ui {

class ScrollableCheckGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit ScrollableCheckGroup(const QString& title, QWidget* parent = nullptr);
  ~ScrollableCheckGroup() override = default;

  // A new row at the bottom of the packed column.
  ChecklistItem* add_item(const QString& text, bool checked);
  // Replaces every row by `rows` (text, checked) in one step. Rows added one
  // by one to a shown column lay the whole column out again for each row,
  // which grows with the square of their number; these rows are laid out
  // once. The old rows are deleted by the event loop.
  const std::vector<ChecklistItem*>& replace_items(const std::vector<std::pair<QString, bool>>& rows);
  // Removes every row (deleted by the event loop); the stretch stays.
  void clear_items();
  // Enables or disables the group with its rows. Each row that changes state
  // asks for its own repaint, and the window's painter sets every such row
  // against all its siblings: with thousands of rows that froze the window
  // for seconds. The column is hidden meanwhile, so only the rows in view
  // are painted again, once.
  void set_group_enabled(bool enabled);
  // Title "<title> [checked/total]", on the external label when one is set.
  void set_counts(int checked, int total);
  // An external label shows the title from now on; the group box's own
  // title space is given up.
  void set_title_label(QLabel* label);
  void apply_theme();

  const std::vector<ChecklistItem*>& rows() const { return items; }
  QScrollArea* scroller() const { return scroll_area; }

 private:
  QString content_style() const;

  QString base_title;
  QLabel* title_label = nullptr;
  QScrollArea* scroll_area = nullptr;
  QWidget* content = nullptr;
  QVBoxLayout* content_layout = nullptr;
  std::vector<ChecklistItem*> items;
};

}  // namespace mml::ui
