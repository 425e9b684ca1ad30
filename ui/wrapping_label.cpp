// Word-wrapped labels with break opportunities inside over-wide words.
#include "ui/wrapping_label.h"

#include <algorithm>

#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QTextBoundaryFinder>

namespace mml::ui {

namespace {

const QChar kZeroWidthSpace(0x200B);

bool breaks_after(QChar c) {
  return c == u'/' || c == u'\\' || c == u'_' || c == u'-' || c == u'.';
}

// A piece wider than a line may break between any two characters (whole
// graphemes, so a surrogate pair or an accent stays with its letter).
QString anywhere(const QString& piece, const QFontMetrics& metrics, int line_width) {
  if (metrics.horizontalAdvance(piece) <= line_width) return piece;
  QString out;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, piece);
  qsizetype start = 0;
  while (graphemes.toNextBoundary() != -1) {
    const qsizetype end = graphemes.position();
    if (!out.isEmpty()) out += kZeroWidthSpace;
    out += piece.mid(start, end - start);
    start = end;
  }
  return out;
}

QString breakable_word(const QString& word, const QFontMetrics& metrics, int line_width) {
  if (metrics.horizontalAdvance(word) <= line_width) return word;
  QString out;
  QString piece;
  for (QChar c : word) {
    piece += c;
    if (!breaks_after(c)) continue;
    out += anywhere(piece, metrics, line_width) + kZeroWidthSpace;
    piece.clear();
  }
  return out + anywhere(piece, metrics, line_width);
}

}  // namespace

QString text_with_word_breaks(const QString& text, const QFontMetrics& metrics, int line_width) {
  if (line_width <= 0) return text;
  // Only what the line breaker itself cannot split needs help: between two
  // Chinese characters or after a blank it already breaks.
  QString out;
  QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
  qsizetype start = 0;
  while (lines.toNextBoundary() != -1) {
    const qsizetype end = lines.position();
    out += breakable_word(text.mid(start, end - start), metrics, line_width);
    start = end;
  }
  return out;
}

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent), whole_text(text) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
}

int WrappingLabel::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  // Layouts ask again and again for the same few widths (a dialog held to
  // the screen lays itself out several times), and a long text costs a
  // noticeable time to lay out each time: the answers are kept while the
  // font (and the screen's resolution it is measured at), the margins and
  // the alignment stay.
  const HeightKey key{font(), logicalDpiY(), margins, margin(), static_cast<int>(alignment())};
  if (!(key == height_key)) {
    height_key = key;
    heights.clear();
  }
  if (const auto known = heights.constFind(width); known != heights.constEnd()) return *known;
  const int extra = margins.left() + margins.right() + 2 * margin();
  const int line_width = width - extra;
  const QString shown = text_with_word_breaks(whole_text, fontMetrics(), line_width);
  const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, std::max(line_width, 1), 1 << 20),
                                                  static_cast<int>(alignment()) | Qt::TextWordWrap, shown);
  const int height = bounds.height() + margins.top() + margins.bottom() + 2 * margin();
  heights.insert(width, height);
  return height;
}

void WrappingLabel::resizeEvent(QResizeEvent* event) {
  show_for_width(contentsRect().width() - 2 * margin());
  QLabel::resizeEvent(event);
}

void WrappingLabel::changeEvent(QEvent* event) {
  // A stylesheet's font arrives after construction and changes every width.
  if (event->type() == QEvent::FontChange) show_for_width(contentsRect().width() - 2 * margin());
  QLabel::changeEvent(event);
}

void WrappingLabel::make_selectable() {
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  QClipboard* clipboard = QGuiApplication::clipboard();
  // The label copies through Qt's text control (Ctrl+C, its context menu,
  // the X11 selection), which offers no hook for the copied text.
  connect(clipboard, &QClipboard::dataChanged, this, [this] { clean_copied_text(QClipboard::Clipboard); });
  connect(clipboard, &QClipboard::selectionChanged, this, [this] { clean_copied_text(QClipboard::Selection); });
}

namespace {

// Whether `copied` is what Qt's plain-text copy makes of `selected`: the same
// characters, with paragraph and line ends as new lines and no-break spaces
// as blanks.
bool is_plain_copy_of(const QString& copied, const QString& selected) {
  if (copied.size() != selected.size()) return false;
  for (qsizetype i = 0; i < copied.size(); ++i) {
    const char16_t c = copied[i].unicode();
    const char16_t s = selected[i].unicode();
    if (c == s) continue;
    const bool line_end = s == QChar::ParagraphSeparator || s == QChar::LineSeparator || s == 0xFDD0 || s == 0xFDD1;
    if (c == u'\n' && line_end) continue;
    if (c == u' ' && s == QChar::Nbsp) continue;
    return false;
  }
  return true;
}

}  // namespace

QString WrappingLabel::selected_given_text() const {
  // The shown text is the given one with break opportunities put in, nothing
  // taken out or changed: walking both side by side maps a shown position to
  // the given one.
  const QString shown = text();
  const qsizetype start = selectionStart();
  const qsizetype end = start + selectedText().size();
  qsizetype from = 0;
  qsizetype to = whole_text.size();
  qsizetype given = 0;
  for (qsizetype i = 0; i <= shown.size(); ++i) {
    if (i == start) from = given;
    if (i == end) {
      to = given;
      break;
    }
    if (i < shown.size() && given < whole_text.size() && shown[i] == whole_text[given]) ++given;
  }
  return whole_text.mid(from, std::max<qsizetype>(to - from, 0));
}

void WrappingLabel::clean_copied_text(int mode) {
  if (!hasSelectedText()) return;
  const auto clipboard_mode = static_cast<QClipboard::Mode>(mode);
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString copied = clipboard->text(clipboard_mode);
  const QString given = selected_given_text();
  if (copied == given) return;
  // Only our own selection is rewritten, never what another program copied.
  if (!is_plain_copy_of(copied, selectedText())) return;
  // Setting the clipboard signals again; a platform that hands the text back
  // changed must not start the rewrite over and over.
  if (rewriting) return;
  rewriting = true;
  clipboard->setText(given, clipboard_mode);
  rewriting = false;
}

void WrappingLabel::show_for_width(int width) {
  const QString shown = text_with_word_breaks(whole_text, fontMetrics(), width);
  if (shown != text()) setText(shown);
}

}  // namespace mml::ui
