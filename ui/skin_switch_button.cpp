// The skin switch button and its menu.
#include "ui/skin_switch_button.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>

#include <cmath>

#include "ui/active_palette.h"
#include "ui/logo_art.h"
#include "ui/skin_manager.h"

namespace mml::ui {

namespace {

// Paints parse their palette strings here each time, and no QColor is kept between paints, so a
// repaint is all a colour change needs.
QColor slot(const char* color) { return QColor::fromString(QLatin1String(color)); }

const QSize kSwatchSize(26, 18);

// Qt 6's QMenu has no icon-size property: it lays out and paints its icons at
// the style's small-icon size, a square. The skin menu gets a style of its own
// whose square holds the whole swatch; every other answer is the usual style's.
class SwatchMenuStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_SmallIconSize) return kSwatchSize.width();
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

}  // namespace

SkinSwitchButton::SkinSwitchButton(QWidget* parent) : QToolButton(parent) {
  setFixedSize(34, 34);
  setCursor(Qt::PointingHandCursor);
  // Without a focus policy, clicking the button leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setText(QString());
  update_tooltip();
  connect(this, &QToolButton::clicked, this, [this] { show_skin_menu(); });
  connect(&SkinManager::instance(), &SkinManager::skinChanged, this, [this] { update(); });
}

void SkinSwitchButton::update_tooltip() { setToolTip(QStringLiteral("界面皮肤：点击切换")); }

void SkinSwitchButton::enterEvent(QEnterEvent* event) {
  // paintEvent draws the whole button without the base class, so the hover state has to be tracked
  // here and each change needs its own update().
  hovered = true;
  update();
  QToolButton::enterEvent(event);
}

void SkinSwitchButton::leaveEvent(QEvent* event) {
  hovered = false;
  update();
  QToolButton::leaveEvent(event);
}

void SkinSwitchButton::paintEvent(QPaintEvent*) {
  using P = ActivePalette;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovered) {
    p.setPen(Qt::NoPen);
    p.setBrush(slot(P::ACCENT_FAINT));
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
  }
  // From here on coordinates are offsets from the button's middle, so the palette's ellipse runs
  // from -9.5 to 9.5 across and -8 to 8 down.
  p.translate(QRectF(rect()).center());
  p.setPen(QPen(slot(P::ACCENT_SOFT), 1.1));
  p.setBrush(slot(P::ACCENT));
  p.drawEllipse(QRectF(-9.5, -8, 19, 16));
  p.setPen(Qt::NoPen);
  p.setBrush(slot(P::ON_ACCENT));
  for (const QPointF& dot : {QPointF(-5, -3.2), QPointF(-0.8, -5), QPointF(3.2, -2.6), QPointF(-3.8, 2.2)})
    p.drawEllipse(dot, 1.55, 1.55);
  p.setBrush(slot(P::BG));
  p.drawEllipse(QPointF(5.6, 5.0), 3.1, 3.1);
}

QIcon SkinSwitchButton::make_swatch_icon(const Skin& skin, const QSize& size) {
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  const double w = size.width();
  const double h = size.height();
  // The pixmap is sized in device pixels and drawn in logical ones: at a ratio of 1.5 a 26 x 18
  // swatch gets 39 x 27 pixels.
  QPixmap pixmap(static_cast<int>(std::lround(w * ratio)), static_cast<int>(std::lround(h * ratio)));
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(parse_color(skin.colors[7]), 1));
  p.setBrush(parse_color(skin.colors[0]));
  // The half-pixel inset keeps the 1 px outline inside the pixmap and on whole pixels.
  p.drawRoundedRect(QRectF(0.5, 2.5, w - 1, h - 5), 4, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(parse_color(skin.colors[3]));
  // For a 26 x 18 swatch the bar is 8 x 6 at x = 13, clear of the dot, whose right edge is at
  // 11.7.
  p.drawRoundedRect(QRectF(13, 6, w - 18, h - 12), 2.5, 2.5);
  p.setBrush(parse_color(skin.colors[9]));
  p.drawEllipse(QPointF(7.5, h / 2), 4.2, 4.2);
  // Painting has to end before the pixmap is handed to the icon.
  p.end();
  return QIcon(pixmap);
}

QMenu* SkinSwitchButton::build_skin_menu() {
  auto* menu = new QMenu(this);
  auto* style = new SwatchMenuStyle();
  // QWidget::setStyle does not take ownership, so the menu is made the style's parent and the two
  // die together.
  style->setParent(menu);
  menu->setStyle(style);
  QAction* header = menu->addAction(QStringLiteral("界面皮肤"));
  header->setEnabled(false);
  menu->addSeparator();
  const QString current = SkinManager::instance().current();
  for (const Skin& skin : skins()) {
    const QString key = QString::fromStdString(skin.key);
    const QString name = QString::fromStdString(skin.display_name);
    QAction* entry = menu->addAction(make_swatch_icon(skin, kSwatchSize),
                                     (key == current ? QStringLiteral("✔ ") : QStringLiteral("    ")) + name);
    entry->setToolTip(QString::fromStdString(skin.description));
    entry->setEnabled(true);
    // The key is captured by value because the loop's strings are gone by the time an entry is
    // chosen.
    connect(entry, &QAction::triggered, this, [key] { SkinManager::instance().set_skin(key); });
  }
  return menu;
}

void SkinSwitchButton::show_skin_menu() {
  QMenu* menu = build_skin_menu();
  // Polishing applies the style first, so that sizeHint measures the menu as it will be shown.
  menu->ensurePolished();
  const QSize hint = menu->sizeHint();
  // Lines up the right edges: a menu 150 wide under the 34 wide button starts at x = -116, 4 px
  // below it.
  menu->exec(mapToGlobal(QPoint(width() - hint.width(), height() + 4)));
  // The menu is a child of the button, so without this one more would pile up at each click.
  menu->deleteLater();
}

}  // namespace mml::ui
