// The three-state select-all box above a checklist, painted like the rows.
#pragma once

#include <QCheckBox>

namespace mml::ui {

class SelectAllCheckBox : public QCheckBox {
 public:
  explicit SelectAllCheckBox(const QString& text, QWidget* parent = nullptr);
  ~SelectAllCheckBox() override = default;

  void apply_theme();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace mml::ui
