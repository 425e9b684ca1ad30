// The busy dialog of a running installer download: the product's update
// title, one line naming the version and an endless progress bar. Nothing
// cancels the download, so the dialog cannot be dismissed; the download's
// result ends it with accept().
#pragma once

#include <string>

#include <QDialog>

namespace mml::app {

class UpdateBusyDialog : public QDialog {
 public:
  // Modal, 420 px wide, built hidden; the caller shows it.
  UpdateBusyDialog(QWidget* parent, const std::string& version);

  // Esc and a close request, which a QDialog turns into reject(), leave it up.
  void reject() override {}
};

}  // namespace mml::app
