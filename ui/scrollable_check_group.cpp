// Scrolling checklist groups.
#include "ui/scrollable_check_group.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/active_palette.h"
#include "ui/skin_manager.h"

namespace mml::ui {

ScrollableCheckGroup::ScrollableCheckGroup(const QString& title, QWidget* parent)
    : QGroupBox(title, parent), base_title(title) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 4, 12, 12);
  scroll_area = new QScrollArea(this);
  scroll_area->setWidgetResizable(true);
  scroll_area->setFrameShape(QFrame::NoFrame);
  scroll_area->setMinimumHeight(80);
  replace_items({});
  layout->addWidget(scroll_area);
  apply_theme();
  connect(&SkinManager::instance(), &SkinManager::skinChanged, this, [this] { apply_theme(); });
}

ChecklistItem* ScrollableCheckGroup::add_item(const QString& text, bool checked) {
  auto* item = new ChecklistItem(text, checked, content);
  content_layout->insertWidget(content_layout->count() - 1, item);
  items.push_back(item);
  return item;
}

const std::vector<ChecklistItem*>& ScrollableCheckGroup::replace_items(
    const std::vector<std::pair<QString, bool>>& rows) {
  // The rows join a column that is not shown yet, styled before they arrive
  // and already where it will live (a stylesheet set later, or a move to
  // another parent, would restyle every row again), and the column is shown
  // once, whole. The old column goes in one piece, its rows with it.
  auto* column = new QWidget(scroll_area->viewport());
  column->setStyleSheet(content_style());
  auto* column_layout = new QVBoxLayout(column);
  column_layout->setContentsMargins(0, 0, 0, 0);
  column_layout->setSpacing(6);
  std::vector<ChecklistItem*> column_items;
  column_items.reserve(rows.size());
  for (const auto& [text, checked] : rows) {
    auto* item = new ChecklistItem(text, checked, column);
    column_layout->addWidget(item);
    column_items.push_back(item);
  }
  column_layout->addStretch(1);
  QWidget* old = scroll_area->takeWidget();
  content = column;
  content_layout = column_layout;
  items = std::move(column_items);
  scroll_area->setWidget(content);
  if (old) old->deleteLater();
  return items;
}

void ScrollableCheckGroup::clear_items() { replace_items({}); }

void ScrollableCheckGroup::set_group_enabled(bool enabled) {
  if (isEnabled() == enabled) return;
  const bool shown = !content->isHidden();
  if (shown) content->hide();
  setEnabled(enabled);
  if (shown) content->show();
}

QString ScrollableCheckGroup::content_style() const {
  return QStringLiteral("background: %1;").arg(QLatin1String(ActivePalette::PANEL));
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
  if (content) content->setStyleSheet(content_style());
  if (title_label)
    title_label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(QLatin1String(P::TEXT_SOFT)));
}

}  // namespace mml::ui
