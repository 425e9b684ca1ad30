// The dimmed cover a modal dialog lays over its parent window: a softened
// snapshot of the parent under the skin's translucent dimming colour. It
// never takes a click itself.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace mml::ui {

class ModalOverlay : public QWidget {
 public:
  // Covers the parent, takes the snapshot, shows and raises itself at once.
  explicit ModalOverlay(QWidget* parent);
  ~ModalOverlay() override = default;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The parent's picture scaled down; scaled back up on the first paint,
  // so that the grab and the blur are two short waits of the GUI thread
  // instead of one long one when a task's summary opens.
  QImage reduced;
  QSize full_size;
  qreal pixel_ratio = 1;
  QPixmap snapshot;
};

}  // namespace mml::ui
