// Scrolling checklist groups: rows kept as data, shown by a few pooled row
// widgets over the part of the column in view.
#include "ui/scrollable_check_group.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/active_palette.h"
#include "ui/skin_manager.h"

namespace mml::ui {

namespace {

constexpr int kRowSpacing = 6;
// How many of the widest-looking texts are measured as a row lays them out.
constexpr std::size_t kMeasuredTexts = 16;

// Which font a text's glyphs mostly come from, as far as a row's height goes:
// 0 Latin and the like, 1 with CJK characters, 2 with other scripts.
int script_of(const QString& text) {
  int script = 0;
  for (const QChar c : text) {
    if (c.unicode() >= 0x2E80) return 1;
    if (c.unicode() >= 0x0370) script = 2;
  }
  return script;
}

// The widget inside the scroll area: as tall as all rows with their spacing,
// asking for the width of the widest row but taking the width of a row whose
// name is elided to its ellipsis, the sizes a packed column of row widgets
// would ask for. So the scroll area sizes it and its vertical scroll bar as
// for such a column, and fits it to its width: a long name is elided rather
// than giving the list a sideways scroll bar. Resizing it places the rows in
// view again.
class RowColumn : public QWidget {
 public:
  RowColumn(QWidget* parent, std::function<QSize(bool minimum)> size_of_rows, std::function<void()> on_resize)
      : QWidget(parent), size_of_rows(std::move(size_of_rows)), on_resize(std::move(on_resize)) {}

  QSize sizeHint() const override { return size_of_rows(false); }
  QSize minimumSizeHint() const override { return size_of_rows(true); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    on_resize();
  }

 private:
  std::function<QSize(bool minimum)> size_of_rows;
  std::function<void()> on_resize;
};

// QScrollArea keeps the size hint its widget had when it was set; the rows
// change under the same widget here, so the hint is taken as it is now.
class RowScroller : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

  QSize sizeHint() const override {
    const int f = 2 * frameWidth();
    const int h = fontMetrics().height();
    const QSize inside = widget() ? widget()->sizeHint() : QSize(12 * h, 8 * h);
    return (QSize(f, f) + inside).boundedTo(QSize(36 * h, 24 * h));
  }
};

}  // namespace

ScrollableCheckGroup::ScrollableCheckGroup(const QString& title, QWidget* parent)
    : QGroupBox(title, parent), base_title(title) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 4, 12, 12);
  measure = new ChecklistItem(QString(), false, this);
  measure->hide();
  scroll_area = new RowScroller(this);
  scroll_area->setWidgetResizable(true);
  scroll_area->setFrameShape(QFrame::NoFrame);
  scroll_area->setMinimumHeight(80);
  content = new RowColumn(
      scroll_area->viewport(),
      [this](bool minimum) {
        return QSize(minimum ? std::min(column_width, measure->minimumSizeHint().width()) : column_width,
                     column_height());
      },
      [this] { place_rows(); });
  scroll_area->setWidget(content);
  // The range follows the viewport's height once the column is taller.
  connect(scroll_area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place_rows(); });
  connect(scroll_area->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { place_rows(); });
  layout->addWidget(scroll_area);
  apply_theme();
  connect(&SkinManager::instance(), &SkinManager::skinChanged, this, [this] { apply_theme(); });
}

int ScrollableCheckGroup::add_item(const QString& text, bool checked) {
  row_data.push_back(Row{text, checked, true});
  checked_rows += checked ? 1 : 0;
  measure->show_row(text, false);
  column_width = std::max(column_width, measure->sizeHint().width());
  place_in_column();
  rows_changed();
  return row_count() - 1;
}

void ScrollableCheckGroup::replace_items(std::vector<std::pair<QString, bool>> rows) {
  row_data.clear();
  row_data.reserve(rows.size());
  checked_rows = 0;
  for (auto& [text, checked] : rows) {
    row_data.push_back(Row{std::move(text), checked, true});
    checked_rows += checked ? 1 : 0;
  }
  column_width = widest_row();
  place_in_column();
  // A new list starts at its top.
  scroll_area->verticalScrollBar()->setValue(0);
  scroll_area->horizontalScrollBar()->setValue(0);
  rows_changed();
}

void ScrollableCheckGroup::clear_items() { replace_items({}); }

void ScrollableCheckGroup::set_checked(int index, bool checked) {
  Row& row = row_data[static_cast<std::size_t>(index)];
  if (row.checked == checked) return;
  row.checked = checked;
  checked_rows += checked ? 1 : -1;
  place_rows();
  emit toggled(index, checked);
}

void ScrollableCheckGroup::set_all_checked(bool checked) {
  for (Row& row : row_data) row.checked = checked;
  checked_rows = checked ? row_count() : 0;
  place_rows();
}

void ScrollableCheckGroup::set_row_enabled(int index, bool enabled) {
  row_data[static_cast<std::size_t>(index)].enabled = enabled;
  place_rows();
}

ChecklistItem* ScrollableCheckGroup::shown_row(int index) {
  if (index < 0 || index >= row_count()) return nullptr;
  const Row& row = row_data[static_cast<std::size_t>(index)];
  scroll_area->ensureVisible(0, row.top + row.height / 2, 0, row.height / 2 + 1);
  place_rows();
  const std::size_t slot = static_cast<std::size_t>(index) % std::max<std::size_t>(pool.size(), 1);
  return slot < pool.size() && shown_index[slot] == index ? pool[slot] : nullptr;
}

void ScrollableCheckGroup::rows_changed() {
  content->updateGeometry();
  scroll_area->updateGeometry();
  // The scroll area sizes the column and its scroll bars now, not at the
  // next pass of the event loop, so the rows placed below are the ones in
  // view.
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(scroll_area, &request);
  place_rows();
}

void ScrollableCheckGroup::place_rows() {
  if (!content) return;
  const int count = row_count();
  const int top = std::max(0, -content->y());
  const int bottom = top + scroll_area->viewport()->height();
  const int first = count > 0 ? std::min(row_at(top), count - 1) : 0;
  const int last = count > 0 ? std::min(row_at(bottom), count - 1) : -1;
  while (static_cast<int>(pool.size()) < last - first + 1) {
    pool.push_back(new_pool_row());
    shown_index.push_back(-1);
  }
  std::vector<bool> used(pool.size(), false);
  for (int i = first; i <= last; ++i) {
    const std::size_t slot = static_cast<std::size_t>(i) % pool.size();
    used[slot] = true;
    ChecklistItem* widget = pool[slot];
    const Row& row = row_data[static_cast<std::size_t>(i)];
    widget->show_row(row.text, row.checked);
    // Only a row's own disabling is undone; a disabled group keeps it grey.
    if (widget->testAttribute(Qt::WA_ForceDisabled) == row.enabled) widget->setEnabled(row.enabled);
    widget->setGeometry(0, row.top, content->width(), row.height);
    shown_index[slot] = i;
    if (widget->isHidden()) widget->show();
  }
  for (std::size_t slot = 0; slot < pool.size(); ++slot) {
    if (used[slot]) continue;
    shown_index[slot] = -1;
    if (!pool[slot]->isHidden()) pool[slot]->hide();
  }
}

void ScrollableCheckGroup::row_clicked(ChecklistItem* widget, bool checked) {
  const auto it = std::find(pool.begin(), pool.end(), widget);
  if (it == pool.end()) return;
  const int index = shown_index[static_cast<std::size_t>(it - pool.begin())];
  if (index >= 0) set_checked(index, checked);
}

ChecklistItem* ScrollableCheckGroup::new_pool_row() {
  auto* widget = new ChecklistItem(QString(), false, content);
  connect(widget, &ChecklistItem::toggled, this, [this, widget](bool checked) { row_clicked(widget, checked); });
  return widget;
}

void ScrollableCheckGroup::place_in_column() {
  measure->ensurePolished();
  int top = 0;
  for (Row& row : row_data) {
    const int script = script_of(row.text);
    int& height = script_height[static_cast<std::size_t>(script)];
    if (height == 0) {
      measure->show_row(row.text, false);
      height = measure->sizeHint().height();
    }
    row.top = top;
    row.height = height;
    top += height + kRowSpacing;
  }
}

int ScrollableCheckGroup::column_height() const {
  return row_data.empty() ? 0 : row_data.back().top + row_data.back().height;
}

int ScrollableCheckGroup::row_at(int y) const {
  const auto it = std::partition_point(row_data.begin(), row_data.end(),
                                       [y](const Row& row) { return row.top + row.height <= y; });
  return static_cast<int>(it - row_data.begin());
}

int ScrollableCheckGroup::widest_row() {
  if (row_data.empty()) return 0;
  measure->ensurePolished();
  // A text's width is close to the sum of its characters' advances; the
  // few widest by that sum are then measured as a row lays them out, which
  // for every row would cost as much as the row widgets did.
  const QFontMetricsF metrics(measure->text_label()->font());
  std::array<float, 128> ascii;
  for (char16_t code = 0; code < ascii.size(); ++code) ascii[code] = static_cast<float>(metrics.horizontalAdvance(QChar(code)));
  std::unordered_map<char16_t, float> other;
  std::vector<std::pair<float, std::size_t>> estimates(row_data.size());
  for (std::size_t i = 0; i < row_data.size(); ++i) {
    const QString& text = row_data[i].text;
    const char16_t* code = reinterpret_cast<const char16_t*>(text.utf16());
    float width = 0;
    for (const char16_t* end = code + text.size(); code != end; ++code) {
      if (*code < ascii.size()) {
        width += ascii[*code];
        continue;
      }
      auto it = other.find(*code);
      if (it == other.end()) it = other.emplace(*code, static_cast<float>(metrics.horizontalAdvance(QChar(*code)))).first;
      width += it->second;
    }
    estimates[i] = {width, i};
  }
  const std::size_t measured = std::min(kMeasuredTexts, estimates.size());
  std::partial_sort(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(measured), estimates.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  int widest = 0;
  for (std::size_t i = 0; i < measured; ++i) {
    measure->show_row(row_data[estimates[i].second].text, false);
    widest = std::max(widest, measure->sizeHint().width());
  }
  return widest;
}


void ScrollableCheckGroup::set_counts(int checked, int total) {
  const QString text = QStringLiteral("%1 [%2/%3]").arg(base_title).arg(checked).arg(total);
  if (title_label)
    title_label->setText(text);
  else
    setTitle(text);
}

void ScrollableCheckGroup::set_title_label(QLabel* label) {
  title_label = label;
  setTitle(QString());
  setStyleSheet(QStringLiteral("QGroupBox { margin-top: 2px; padding-top: 0px; }QGroupBox::title { "
                               "subcontrol-origin: margin; left: 0px; padding: 0; }"));
  apply_theme();
}

void ScrollableCheckGroup::apply_theme() {
  using P = ActivePalette;
  if (scroll_area)
    scroll_area->setStyleSheet(
        QStringLiteral("QScrollArea { background: %1; border: none; }").arg(QLatin1String(P::PANEL)));
  if (content) content->setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(P::PANEL)));
  if (title_label)
    title_label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(QLatin1String(P::TEXT_SOFT)));
}

}  // namespace mml::ui
