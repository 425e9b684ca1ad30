// A group box holding a scrolling column of checklist rows, with a title
// that carries the checked and total counters.
//
// The rows are data (text, ticked, enabled). Only the rows in view have a
// widget: a small pool of ChecklistItem rows is placed over the visible part
// of a column as tall as all rows together, so the scroll bar is sized by the
// row count while filling, ticking all, counting and enabling cost no widget
// per row. A folder of 50,000 captures once meant 50,000 styled frames.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include <QGroupBox>
#include <QString>

#include "ui/checklist_item.h"

class QLabel;
class QScrollArea;

namespace mml::ui {

class ScrollableCheckGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit ScrollableCheckGroup(const QString& title, QWidget* parent = nullptr);
  ~ScrollableCheckGroup() override = default;

  // A new row at the bottom of the packed column; returns its index.
  int add_item(const QString& text, bool checked);
  // Replaces every row by `rows` (text, checked) in one step.
  void replace_items(std::vector<std::pair<QString, bool>> rows);
  // Removes every row.
  void clear_items();

  int row_count() const { return static_cast<int>(row_data.size()); }
  int checked_count() const { return checked_rows; }
  const QString& text(int index) const { return row_data[static_cast<std::size_t>(index)].text; }
  bool is_checked(int index) const { return row_data[static_cast<std::size_t>(index)].checked; }
  // Stores the state of one row; emits toggled only when it changes.
  void set_checked(int index, bool checked);
  // Every row ticked or unticked at once, without a toggled per row.
  void set_all_checked(bool checked);
  // One row shown disabled while the group stays enabled.
  void set_row_enabled(int index, bool enabled);

  // Scrolls row `index` into view and returns the widget showing it, until
  // the next scroll or fill gives that widget another row.
  ChecklistItem* shown_row(int index);

  // Title "<title> [checked/total]", on the external label when one is set.
  void set_counts(int checked, int total);
  // An external label shows the title from now on; the group box's own
  // title space is given up.
  void set_title_label(QLabel* label);
  void apply_theme();

  QScrollArea* scroller() const { return scroll_area; }

 signals:
  // A row ticked or unticked by a click or set_checked.
  void toggled(int index, bool checked);

 private:
  struct Row {
    QString text;
    bool checked = false;
    bool enabled = true;
    int top = 0;  // in the column
    int height = 0;
  };

  // The column's height and width limits changed: the scroll area sizes it
  // and the rows in view are placed again.
  void rows_changed();
  // Places a pool row over every row in view, in the column's coordinates.
  void place_rows();
  void row_clicked(ChecklistItem* widget, bool checked);
  ChecklistItem* new_pool_row();
  // Sets each row's height and place, spacing 6 between rows. A row's
  // height follows its text's script (CJK glyphs come from a taller font),
  // measured once per script, as a row widget of that text would be tall.
  void place_in_column();
  int column_height() const;
  // The first row whose bottom is below `y`.
  int row_at(int y) const;
  // The width the widest row asks for: the column's preferred width.
  int widest_row();

  QString base_title;
  QLabel* title_label = nullptr;
  QScrollArea* scroll_area = nullptr;
  QWidget* content = nullptr;
  std::vector<Row> row_data;
  int checked_rows = 0;
  // pool[k] shows row shown_index[k] (-1: hidden); row i goes to the widget
  // i % pool size, so a scroll by one row gives one widget a new row.
  std::vector<ChecklistItem*> pool;
  std::vector<int> shown_index;
  // A hidden row that measures text widths and the row height.
  ChecklistItem* measure = nullptr;
  std::array<int, 3> script_height{};  // 0: not measured yet
  int column_width = 0;
};

}  // namespace mml::ui
