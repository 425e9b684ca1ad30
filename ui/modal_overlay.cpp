// The modal overlay.
#include "ui/modal_overlay.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>

#include "ui/active_palette.h"

namespace mml::ui {

// Covers a parent widget with a blurred picture of itself. The constructor grabs the parent and
// shrinks the grab; the first paintEvent scales it back up, and later paints reuse that snapshot.
// Without a picture, a plain base colour lies under the dimming.
ModalOverlay::ModalOverlay(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (parent) {
    setGeometry(parent->rect());
    // Grabbed before show(), so the cover is not in its own picture.
    const QPixmap grab = parent->grab();
    if (!grab.isNull()) {
      // Scaling down tenfold and back up blurs the picture cheaply.
      const QImage image = grab.toImage();
      // A side under 10 pixels would divide to 0, so each is kept at 1 or more.
      reduced = image.scaled(std::max(1, image.width() / 10), std::max(1, image.height() / 10),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      full_size = image.size();
      pixel_ratio = grab.devicePixelRatio();
    }
  }
  show();
  raise();
}

void ModalOverlay::paintEvent(QPaintEvent*) {
  if (snapshot.isNull() && !reduced.isNull()) {
    snapshot = QPixmap::fromImage(reduced.scaled(full_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    snapshot.setDevicePixelRatio(pixel_ratio);
    reduced = QImage();
  }
  QPainter painter(this);
  if (snapshot.isNull())
    painter.fillRect(rect(), QColor::fromString(QLatin1String(ActivePalette::OVERLAY_BASE)));
  else
    painter.drawPixmap(rect(), snapshot);
  painter.fillRect(rect(), QColor::fromString(QLatin1String(ActivePalette::OVERLAY_DIM)));
}

}  // namespace mml::ui
