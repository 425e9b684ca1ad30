// The modal overlay.
#include "ui/modal_overlay.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>

#include "ui/active_palette.h"

namespace mml::ui {

ModalOverlay::ModalOverlay(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (parent) {
    setGeometry(parent->rect());
    const QPixmap grab = parent->grab();
    if (!grab.isNull()) {
      // Scaling down tenfold and back up blurs the picture cheaply.
      const QImage image = grab.toImage();
      const QImage small = image.scaled(std::max(1, image.width() / 10), std::max(1, image.height() / 10),
                                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      snapshot = QPixmap::fromImage(
          small.scaled(image.width(), image.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      snapshot.setDevicePixelRatio(grab.devicePixelRatio());
    }
  }
  show();
  raise();
}

void ModalOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (snapshot.isNull())
    painter.fillRect(rect(), QColor::fromString(QLatin1String(ActivePalette::OVERLAY_BASE)));
  else
    painter.drawPixmap(rect(), snapshot);
  painter.fillRect(rect(), QColor::fromString(QLatin1String(ActivePalette::OVERLAY_DIM)));
}

}  // namespace mml::ui
