// The dimmed cover a modal dialog lays over its parent window: a softened
// snapshot of the parent under the skin's translucent dimming colour. It
// never takes a click itself.
#pragma once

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
  QPixmap snapshot;
};

}  // namespace mml::ui
