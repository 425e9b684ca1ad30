// A word-wrapped plain-text label that never lets a word run past its edge.
//
// QLabel wraps only between words, so a path or file name wider than the
// label is cut off at the right, and its end is usually the part the reader
// needs. This label gives such a word break opportunities (zero-width spaces)
// after "/", "\", "_", "-" and ".", and between any two characters of a piece
// that is still wider than a line. Words that fit, and text the line breaker
// can already split (Chinese, blanks), are shown unchanged.
#pragma once

#include <QFont>
#include <QHash>
#include <QLabel>
#include <QMargins>
#include <QString>

class QFontMetrics;

namespace mml::ui {

class WrappingLabel : public QLabel {
 public:
  explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);

  // The text as given, without the added break opportunities.
  const QString& full_text() const { return whole_text; }

  int heightForWidth(int width) const override;

  // Lets the reader select the text with the mouse and copy it. What is
  // copied is the text as given: the added break opportunities are taken
  // out of the clipboard again, and a no-break space or zero-width space of
  // the text itself stays, so a copied path can be pasted and opened.
  void make_selectable();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void show_for_width(int width);
  // The clipboard of `mode` holds Qt's copy of this label's selection: it is
  // given the selected part of the text as given instead.
  void clean_copied_text(int mode);
  QString selected_given_text() const;

  QString whole_text;
  bool rewriting = false;
  // heightForWidth's answers by width, for the font, resolution, margins
  // and alignment they were measured with.
  struct HeightKey {
    QFont font;
    int dpi = 0;
    QMargins margins;
    int margin = 0;
    int alignment = 0;
    bool operator==(const HeightKey&) const = default;
  };
  mutable HeightKey height_key;
  mutable QHash<int, int> heights;
};

// `text` with zero-width spaces where a run without line-break opportunities
// that is wider than `line_width` (in the metrics' pixels) may break: after
// "/", "\", "_", "-", ".", and between any two characters of a piece between
// those that is itself wider than a line.
QString text_with_word_breaks(const QString& text, const QFontMetrics& metrics, int line_width);

}  // namespace mml::ui
