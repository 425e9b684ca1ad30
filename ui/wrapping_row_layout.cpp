// The row that wraps its tail under its lead when it lacks the room.
#include "ui/wrapping_row_layout.h"

#include <algorithm>

#include <QWidget>

namespace mml::ui {

// Places a lead and a tail side by side or stacked, decided afresh from the width at hand. One
// width test drives both the height reported to the parent layout and the actual placement, so the
// two must stay in step or the row is given a height its items don't match. Sizes are asked of the
// items each time and nothing is cached. The layout owns the item pointers it is given, and its
// destructor deletes those still held.
WrappingRowLayout::WrappingRowLayout(QWidget* parent, int line_gap) : QLayout(parent), line_gap(line_gap) {
  setContentsMargins(0, 0, 0, 0);
}

WrappingRowLayout::~WrappingRowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrappingRowLayout::addItem(QLayoutItem* item) { items.push_back(item); }

int WrappingRowLayout::count() const { return static_cast<int>(items.size()); }

QLayoutItem* WrappingRowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership passes to the caller. Later items move down one place, so taking the lead turns the
// tail into the lead.
QLayoutItem* WrappingRowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items[static_cast<std::size_t>(index)];
  items.erase(items.begin() + index);
  return item;
}

// `width` excludes the margins. With smallest widths of 200 and 120, 320 still fits and 319 wraps.
bool WrappingRowLayout::fits_one_line(int width) const {
  if (items.size() < 2) return true;
  return width >= items[0]->minimumSize().width() + items[1]->minimumSize().width();
}

int WrappingRowLayout::one_line_height() const {
  int height = 0;
  for (const QLayoutItem* item : items) height = std::max(height, item->sizeHint().height());
  return height;
}

QSize WrappingRowLayout::sizeHint() const {
  int width = 0;
  for (const QLayoutItem* item : items) width += item->sizeHint().width();
  const QMargins margins = contentsMargins();
  return QSize(width, one_line_height()).grownBy(margins);
}

QSize WrappingRowLayout::minimumSize() const {
  // The narrowest is the wrapped row: as wide as the wider of the two.
  int width = 0;
  for (const QLayoutItem* item : items) width = std::max(width, item->minimumSize().width());
  return QSize(width, one_line_height()).grownBy(contentsMargins());
}

Qt::Orientations WrappingRowLayout::expandingDirections() const { return Qt::Horizontal; }

bool WrappingRowLayout::hasHeightForWidth() const { return true; }

int WrappingRowLayout::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  const int inner = width - margins.left() - margins.right();
  int height = one_line_height();
  // Indexing is in range here: with fewer than two items fits_one_line is true. Hints of 30 and 24
  // with a gap of 6 give 60.
  if (!fits_one_line(inner)) height = items[0]->sizeHint().height() + line_gap + items[1]->sizeHint().height();
  return height + margins.top() + margins.bottom();
}

void WrappingRowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  if (items.empty()) return;
  const QRect area = rect.marginsRemoved(contentsMargins());
  QLayoutItem* lead = items[0];
  if (items.size() < 2) {
    lead->setGeometry(area);
    return;
  }
  QLayoutItem* tail = items[1];
  // The test guarantees the lead at least its smallest width below. In 400, a lead asking 300
  // beside a tail needing 150 gets 250.
  if (fits_one_line(area.width())) {
    // The lead as wide as it asks, or as the tail's smallest leaves it.
    const int lead_width = std::min(lead->sizeHint().width(), area.width() - tail->minimumSize().width());
    const int height = one_line_height();
    lead->setGeometry(QRect(area.x(), area.y(), lead_width, height));
    tail->setGeometry(QRect(area.x() + lead_width, area.y(), area.width() - lead_width, height));
    return;
  }
  const int lead_height = lead->sizeHint().height();
  // The cap keeps a lead wider than the row from passing its right edge.
  lead->setGeometry(QRect(area.x(), area.y(), std::min(lead->sizeHint().width(), area.width()), lead_height));
  tail->setGeometry(QRect(area.x(), area.y() + lead_height + line_gap, area.width(), tail->sizeHint().height()));
}

}  // namespace mml::ui
