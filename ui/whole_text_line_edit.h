// A line edit that is never narrower than what shows its given texts whole.
//
// A line edit squeezed by its layout scrolls its text sideways and shows
// only the end of it; for a field that shows a fixed hint or a value of a
// known shape, that end alone ("动按报表名生成") reads as garbage. This one
// asks its layout for the width at which each of its texts fits.
#pragma once

#include <QLineEdit>
#include <QStringList>

namespace mml::ui {

class WholeTextLineEdit : public QLineEdit {
 public:
  explicit WholeTextLineEdit(const QString& text, QWidget* parent = nullptr);

  // The texts the field must show whole at its smallest width.
  void set_texts_to_fit(const QStringList& texts);

  QSize minimumSizeHint() const override;

 private:
  QStringList texts_to_fit;
};

}  // namespace mml::ui
