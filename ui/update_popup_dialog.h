// The prompt that offers a newer version or demands a mandatory upgrade. It
// shows one message and a hint, and reports exactly one choice to its
// owner's function; the owner acts on it.
#pragma once

#include <functional>

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QString>

#include "ui/modal_overlay.h"

namespace mml::ui {

enum UpdatePopupAction : int { UpdateNow = 0, RemindLater = 1, QuitApp = 2 };

class UpdatePopupDialog : public QDialog {
  Q_OBJECT

 public:
  UpdatePopupDialog(QWidget* parent, const QString& message, bool required);
  ~UpdatePopupDialog() override;

  // Called once with the user's choice; may stay empty.
  std::function<void(UpdatePopupAction)> on_action;

  // Delivers the choice once, removes the overlay and accepts the dialog.
  void finish(UpdatePopupAction action);
  // Every ending removes the overlay; an ending that is not a choice (a
  // window manager's close) delivers nothing, so the owner's default holds.
  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  UpdatePopupAction decline_action() const { return required ? QuitApp : RemindLater; }

  QString message;
  bool required = false;
  QPointer<ModalOverlay> overlay;
  bool finished = false;
  QPoint drag_offset;
  bool dragging = false;
};

}  // namespace mml::ui
