// Select-all boxes.
#include "ui/select_all_check_box.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include "ui/active_palette.h"
#include "ui/check_indicator.h"
#include "ui/skin_manager.h"

namespace mml::ui {

SelectAllCheckBox::SelectAllCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  setTristate(true);
  setCursor(Qt::PointingHandCursor);
  apply_theme();
  connect(&SkinManager::instance(), &SkinManager::skinChanged, this, [this] { apply_theme(); });
}

void SelectAllCheckBox::apply_theme() {
  setStyleSheet(QStringLiteral("QCheckBox { color: %1; background: transparent; spacing: 7px; font-weight: bold; "
                               "}QCheckBox:disabled { color: %2; }QCheckBox::indicator { width: 18px; height: 18px; }")
                    .arg(QLatin1String(ActivePalette::TEXT_SOFT), QLatin1String(ActivePalette::TEXT_DISABLED)));
  update();
}

void SelectAllCheckBox::paintEvent(QPaintEvent* event) {
  QCheckBox::paintEvent(event);
  QStyleOptionButton option;
  initStyleOption(&option);
  QRect r = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
  if (!r.isValid() || r.isEmpty()) r = QRect(0, (height() - 18) / 2, 18, 18);
  QPainter p(this);
  paint_check_indicator(p, r, static_cast<int>(checkState()),
                        QColor::fromString(QLatin1String(ActivePalette::PANEL)), isEnabled(),
                        (option.state & QStyle::State_MouseOver) != 0);
}

}  // namespace mml::ui
