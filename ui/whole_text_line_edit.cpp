// The smallest width of a line edit that shows its texts whole.
#include "ui/whole_text_line_edit.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionFrame>

namespace mml::ui {

namespace {

// The line edit's own space on each side of its text, within its padding.
constexpr int kInnerMargin = 2;

}  // namespace

WholeTextLineEdit::WholeTextLineEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {}

void WholeTextLineEdit::set_texts_to_fit(const QStringList& texts) {
  texts_to_fit = texts;
  updateGeometry();
}

QSize WholeTextLineEdit::minimumSizeHint() const {
  QSize size = QLineEdit::minimumSizeHint();
  const QFontMetricsF metrics(font());
  double widest = 0;
  for (const QString& text : texts_to_fit) widest = std::max(widest, metrics.horizontalAdvance(text));
  if (widest <= 0) return size;
  // Measured as QLineEdit measures its size hint, for the widest text
  // instead of seventeen x's; the edit scrolls a text that takes its whole
  // room to the pixel, hence one more.
  const QMargins margins = textMargins();
  const int text_width = static_cast<int>(std::ceil(widest)) + 1;
  const QSize contents(text_width + 2 * kInnerMargin + margins.left() + margins.right(), size.height());
  QStyleOptionFrame option;
  initStyleOption(&option);
  const int needed = style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, this).width();
  size.setWidth(std::max(size.width(), needed));
  return size;
}

}  // namespace mml::ui
