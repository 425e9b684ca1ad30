// Window chrome over the window-manager layer.
#include "ui/window_chrome.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdint>

#include "platform/gui/window_manager.h"
#include "ui/active_palette.h"

namespace mml::ui {

namespace {

// COLORREF: red in the low byte, alpha dropped.
std::uint32_t colorref(const char* color) {
  const QColor c = QColor::fromString(QLatin1String(color));
  return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
         (static_cast<std::uint32_t>(c.blue()) << 16);
}

// The free area (without panels and docks) of the screen the reference
// rectangle stands on; empty without any screen.
QRect available_area(const QRect& reference, const QWidget* parent) {
  QScreen* screen = QGuiApplication::screenAt(reference.center());
  if (!screen && parent) screen = parent->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

// The height the dialog's layout gives it at its width.
void resize_to_contents(QWidget* dialog) {
  dialog->adjustSize();
  // adjustSize takes the height for the width the layout would like, which a
  // dialog of fixed width may not have: wrapped text needs the height at the
  // width it really gets, or its last lines are cut off.
  if (dialog->hasHeightForWidth()) {
    const int height = dialog->heightForWidth(dialog->width());
    if (height > 0) dialog->resize(dialog->width(), height);
  }
}

// The layouts of a dialog that has not been shown yet keep the sizes they
// asked their parts for: its parts count as hidden, and a hidden part that
// changes tells no one. Every part and layout forgets them.
void forget_layout_sizes(QWidget* dialog) {
  for (QWidget* part : dialog->findChildren<QWidget*>()) {
    part->updateGeometry();
    if (QLayout* layout = part->layout()) layout->invalidate();
  }
  if (QLayout* layout = dialog->layout()) layout->invalidate();
}

// A dialog taller than the free area would put its buttons out of reach: its
// scrolling part (the message card's text) gives up the difference and
// scrolls. What still does not fit is cut, never placed off the screen.
void fit_to_area(QWidget* dialog, const QRect& area) {
  if (dialog->width() > area.width()) {
    dialog->setFixedWidth(area.width());
    forget_layout_sizes(dialog);
    resize_to_contents(dialog);
  }
  if (dialog->height() <= area.height()) return;
  if (auto* scroller = dialog->findChild<QAbstractScrollArea*>()) {
    // The dialog's height with the scrolling part at its least tells what
    // the rest needs; the scrolling part gets what is left of the area.
    const int least = scroller->minimumSizeHint().height();
    scroller->setMaximumHeight(least);
    forget_layout_sizes(dialog);
    resize_to_contents(dialog);
    scroller->setMaximumHeight(std::max(least, area.height() - (dialog->height() - least)));
    forget_layout_sizes(dialog);
    resize_to_contents(dialog);
  }
  dialog->setMaximumHeight(std::max(area.height(), dialog->minimumHeight()));
  if (dialog->height() > area.height()) dialog->resize(dialog->width(), area.height());
}

}  // namespace

void apply_window_chrome(QWidget* window) {
  if (!window || platform::native_window_handle(window) == 0) return;
  const std::uint32_t dark = current_skin().dark ? 1 : 0;
  if (platform::set_window_attribute(window, platform::kDwmUseImmersiveDarkMode, dark) < 0)
    platform::set_window_attribute(window, platform::kDwmUseImmersiveDarkModeOld, dark);
  platform::set_window_attribute(window, platform::kDwmCaptionColor, colorref(ActivePalette::BG));
  platform::set_window_attribute(window, platform::kDwmBorderColor, colorref(ActivePalette::BG));
  platform::set_window_attribute(window, platform::kDwmTextColor, colorref(ActivePalette::TEXT));
}

void apply_rounded_corners(QWidget* window) {
  if (!window) return;
  platform::set_window_attribute(window, platform::kDwmWindowCornerPreference, 2);
}

void center_on_parent(QWidget* dialog, QWidget* parent) {
  if (!dialog) return;
  resize_to_contents(dialog);
  QRect reference;
  if (parent) {
    reference = QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    reference = screen->availableGeometry();
  } else {
    reference = QRect(0, 0, 1280, 720);
  }
  const QRect area = available_area(reference, parent);
  if (!area.isEmpty()) fit_to_area(dialog, area);
  const QPoint centre = reference.center();
  QPoint at(centre.x() - dialog->width() / 2, centre.y() - dialog->height() / 2);
  // A parent larger than the screen, or partly off it, would carry the
  // dialog's edges (and its buttons) out of sight.
  if (!area.isEmpty()) at = fit_rect_to_screen(QRect(at, dialog->size()), area).topLeft();
  dialog->move(at);
}

QRect fit_rect_to_screen(const QRect& geometry, const QRect& available) {
  const int w = std::min(available.width(), geometry.width());
  const int h = std::min(available.height(), geometry.height());
  int x = std::max(geometry.x(), available.x());
  if (x + w > available.x() + available.width()) x = available.x() + available.width() - w;
  int y = std::max(geometry.y(), available.y());
  if (y + h > available.y() + available.height()) y = available.y() + available.height() - h;
  return QRect(x, y, w, h);
}

void restore_and_raise(QWidget* window) {
  if (!window) return;
  if (window->isMinimized()) window->showNormal();
  window->raise();
}

}  // namespace mml::ui
