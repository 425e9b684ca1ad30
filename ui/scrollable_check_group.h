// A group box holding a scrolling column of checklist rows, with a title
// that carries the checked and total counters.
#pragma once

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
  // Removes every row (deleted by the event loop); the stretch stays.
  void clear_items();
  // Title "<title> [checked/total]", on the external label when one is set.
  void set_counts(int checked, int total);
  // An external label shows the title from now on; the group box's own
  // title space is given up.
  void set_title_label(QLabel* label);
  void apply_theme();

  const std::vector<ChecklistItem*>& rows() const { return items; }
  QScrollArea* scroller() const { return scroll_area; }

 private:
  QString base_title;
  QLabel* title_label = nullptr;
  QScrollArea* scroll_area = nullptr;
  QWidget* content = nullptr;
  QVBoxLayout* content_layout = nullptr;
  std::vector<ChecklistItem*> items;
};

}  // namespace mml::ui
