// A row of a lead and a tail that puts the tail on a line of its own when
// the row is too narrow for both.
//
// The lead (a fixed group of controls) keeps its own width; the tail (a
// field with its label) takes the rest of the line. When the row cannot
// give both their smallest widths side by side, the tail moves under the
// lead and spans the row's width, instead of being squeezed until its text
// is cut off or pushing the row past the window's edge.
#pragma once

#include <QLayout>
#include <vector>

namespace mml::ui {

class WrappingRowLayout : public QLayout {
 public:
  // `line_gap`: the space between the lead and the tail when they wrap.
  WrappingRowLayout(QWidget* parent, int line_gap);
  ~WrappingRowLayout() override;

  // The first item added is the lead, the second the tail.
  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;

  QSize sizeHint() const override;
  QSize minimumSize() const override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Whether the lead and the tail fit side by side in `width`.
  bool fits_one_line(int width) const;
  int one_line_height() const;

  int line_gap;
  std::vector<QLayoutItem*> items;
};

}  // namespace mml::ui
