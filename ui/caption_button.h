// One painted window button of the caption bar: minimise (kind 0),
// maximise/restore (1) or close (2).
#pragma once

#include <QToolButton>

namespace mml::ui {

class CaptionButton : public QToolButton {
 public:
  CaptionButton(int kind, QWidget* parent = nullptr);
  ~CaptionButton() override = default;

  int button_kind() const { return kind; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int kind = 0;
};

}  // namespace mml::ui
