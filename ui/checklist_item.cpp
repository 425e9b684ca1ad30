// Checklist rows.
#include "ui/checklist_item.h"

#include <algorithm>
#include <functional>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "ui/active_palette.h"
#include "ui/check_indicator.h"
#include "ui/skin_manager.h"

namespace mml::ui {

namespace {

// A one-line label that elides its text in the middle to its width. It asks
// its layout for the whole text's width but takes any width down to the
// ellipsis, so a long name shrinks to its row instead of widening the row.
class ElidingLabel : public QLabel {
 public:
  // Plain-text format is set before show_elided puts in the first text, so a name holding "<" is
  // not read as markup. on_elided may already run inside this constructor, so whatever the
  // callback uses must be ready by then.
  ElidingLabel(const QString& text, QWidget* parent, std::function<void(bool elided)> on_elided)
      : QLabel(parent), whole_text(text), on_elided(std::move(on_elided)) {
    setTextFormat(Qt::PlainText);
    show_elided();
  }

  // Lets a reused row take another name. The size hint follows whole_text, so the layout is told
  // even when the elided form comes out the same.
  void set_whole_text(const QString& text) {
    if (text == whole_text) return;
    whole_text = text;
    updateGeometry();
    show_elided();
  }

  // QLabel measures the text now shown, so its advance is swapped for the whole text's. If the
  // hint is 84 for a shown text 80 wide and the whole text is 200 wide, the result is 204. Without
  // this, a label once elided would keep asking for its shortened width.
  QSize sizeHint() const override {
    const QSize shown = QLabel::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    return {shown.width() - metrics.horizontalAdvance(text()) + metrics.horizontalAdvance(whole_text), shown.height()};
  }
  QSize minimumSizeHint() const override {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + m.left() + m.right() + 2 * margin(),
            QLabel::minimumSizeHint().height()};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    show_elided();
  }
  void changeEvent(QEvent* event) override {
    // A stylesheet's font arrives after construction and changes every width.
    QLabel::changeEvent(event);
    // Runs after the base class has handled the event, so the text is measured with the new font.
    if (event->type() == QEvent::FontChange) show_elided();
  }

 private:
  void show_elided() {
    // Can go negative in a very narrow row, hence the clamp to 0 below.
    const int width = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(whole_text, Qt::ElideMiddle, std::max(width, 0));
    // setText invalidates the layout, so it is skipped when nothing changes; a resize would
    // otherwise ask for another layout pass each time.
    if (shown != text()) setText(shown);
    const bool is_elided = shown != whole_text;
    // The callback hears only of flips between whole and elided. A change from one elided name to
    // another is silent, which is why show_row refreshes the tooltip itself.
    if (is_elided != elided) {
      elided = is_elided;
      on_elided(elided);
    }
  }

  QString whole_text;
  bool elided = false;
  std::function<void(bool)> on_elided;
};

}  // namespace

ChecklistItem::ChecklistItem(const QString& text, bool is_on, QWidget* parent)
    : QFrame(parent), item_text(text), checked(is_on) {
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 7, 10, 7);
  layout->setSpacing(10);
  // Room for the box that paintEvent draws from x = 10 to 30; the label starts at 42 or beyond.
  layout->addSpacing(32);
  // The tooltip sits on the row, so it shows over the tick box too.
  label = new ElidingLabel(item_text, this, [this](bool elided) { setToolTip(elided ? item_text : QString()); });
  label->setCursor(Qt::PointingHandCursor);
  layout->addWidget(label, 1);
  // Needs label, which it styles too.
  apply_theme();
  // With this as context, the connection ends with the row. The update call repaints the box,
  // whose colour is read in paintEvent.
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
  // Emitted last, so a slot that asks is_checked sees the new value.
  emit toggled(checked);
}

void ChecklistItem::show_row(const QString& text, bool value) {
  if (text != item_text) {
    // Set before the label changes, because its callback reads item_text for the tooltip.
    item_text = text;
    if (!toolTip().isEmpty()) setToolTip(item_text);
    static_cast<ElidingLabel*>(label)->set_whole_text(item_text);
  }
  if (value == checked) return;
  checked = value;
  apply_theme();
  update();
}

void ChecklistItem::apply_theme() {
  using P = ActivePalette;
  // Qt stylesheets write the "::" of a namespaced class as "--". Naming the class keeps the border
  // off the label inside.
  setStyleSheet(QStringLiteral("mml--ui--ChecklistItem { background: %1; border: 1px solid %2; }")
                    .arg(QLatin1String(checked ? P::CHECKLIST_CHECKED_BG : P::CHECKLIST_BG),
                         QLatin1String(checked ? P::ACCENT : P::BORDER_SOFT)));
  label->setStyleSheet(
      QStringLiteral("QLabel { color: %1; background: transparent; font-size: 9pt; font-weight: bold; }")
          .arg(QLatin1String(checked ? P::TEXT : P::TEXT_SOFT)));
}

// Flips on the press, not the release. Qt's default double-click handler calls this again, so a
// double click flips the row twice.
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
  // A row is only off or on, so the partial state 1 is not used. The division is on integers: a
  // height of 36 puts the top of the box at 7.
  paint_check_indicator(p, QRectF(10, (height() - 22) / 2, 20, 20), checked ? 2 : 0,
                        QColor::fromString(QLatin1String(ActivePalette::CHECKLIST_INDICATOR_BG)), isEnabled(), false);
}

}  // namespace mml::ui
