// The installer download's busy dialog.
#include "app/update/update_busy_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/update/installer_download.h"

namespace mml::app {

// Builds a small modal box whose title and label text come from the installer download module,
// with the layout, label and bar parented to the dialog so that Qt frees them with it.
UpdateBusyDialog::UpdateBusyDialog(QWidget* parent, const std::string& version)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
  setWindowTitle(QString::fromStdString(update_download_title()));
  setModal(true);
  setFixedWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(12);
  auto* label = new QLabel(QString::fromStdString(update_download_busy_text(version)), this);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  auto* bar = new QProgressBar(this);
  // Equal minimum and maximum put the bar in Qt's busy mode, which shows activity without a
  // percentage.
  bar->setRange(0, 0);
  layout->addWidget(bar);
}

}  // namespace mml::app
