// Checklist rows.
#include "ui/checklist_item.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "ui/active_palette.h"
#include "ui/check_indicator.h"
#include "ui/skin_manager.h"

namespace mml::ui {

ChecklistItem::ChecklistItem(const QString& text, bool is_on, QWidget* parent)
    : QFrame(parent), item_text(text), checked(is_on) {
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 7, 10, 7);
  layout->setSpacing(10);
  layout->addSpacing(32);
  label = new QLabel(item_text, this);
  label->setTextFormat(Qt::PlainText);
  label->setCursor(Qt::PointingHandCursor);
  layout->addWidget(label, 1);
  apply_theme();
  connect(&SkinManager::instance(), &SkinManager::skinChanged, this, [this] {
    apply_theme();
    update();
  });
}

void ChecklistItem::set_checked(bool value) {
  if (value == checked) return;
  checked = value;
  apply_theme();
  update();
  emit toggled(checked);
}

void ChecklistItem::show_row(const QString& text, bool value) {
  if (text != item_text) {
    item_text = text;
    label->setText(item_text);
  }
  if (value == checked) return;
  checked = value;
  apply_theme();
  update();
}

void ChecklistItem::apply_theme() {
  using P = ActivePalette;
  setStyleSheet(QStringLiteral("mml--ui--ChecklistItem { background: %1; border: 1px solid %2; }")
                    .arg(QLatin1String(checked ? P::CHECKLIST_CHECKED_BG : P::CHECKLIST_BG),
                         QLatin1String(checked ? P::ACCENT : P::BORDER_SOFT)));
  label->setStyleSheet(
      QStringLiteral("QLabel { color: %1; background: transparent; font-size: 9pt; font-weight: bold; }")
          .arg(QLatin1String(checked ? P::TEXT : P::TEXT_SOFT)));
}

void ChecklistItem::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QFrame::mousePressEvent(event);
    return;
  }
  checked = !checked;
  apply_theme();
  update();
  emit toggled(checked);
}

void ChecklistItem::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter p(this);
  paint_check_indicator(p, QRectF(10, (height() - 22) / 2, 20, 20), checked ? 2 : 0,
                        QColor::fromString(QLatin1String(ActivePalette::CHECKLIST_INDICATOR_BG)), isEnabled(), false);
}

}  // namespace mml::ui
