// The painted kind icon of the themed dialogs: a triangle with an
// exclamation mark for warnings, a disc with a tick, an exclamation mark or
// the letter i for success, error and everything else.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace mml::ui {

class DialogIconWidget : public QWidget {
 public:
  DialogIconWidget(const QString& kind, const QString& accent, QWidget* parent = nullptr);
  ~DialogIconWidget() override = default;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString kind;
  QString accent;
};

// A vertical bar and a dot below it, centred in rect.
void paint_exclamation_glyph(QPainter& painter, const QRectF& rect, const QColor& color);

}  // namespace mml::ui
