// The export choices as the view holds them: the ticked formats, the format
// that names the result, and the result-name field that follows the formats.
#include "app/window/window_view.h"

#include <QLineEdit>
#include <QPushButton>

#include "conversion/output_naming.h"
#include "ui/qt_text.h"

namespace mml::app {

using ui::field_text;

std::vector<ExportFormat> WindowView::ticked_formats() const {
  std::vector<ExportFormat> formats;
  for (const ExportFormat format : kExportFormats) {
    auto it = format_buttons.find(export_format_name(format));
    if (it != format_buttons.end() && it->second->isChecked()) formats.push_back(format);
  }
  return formats;
}

// CSV gives way to the first other format in the list: {csv, db} gives db, {csv} gives csv, and an
// empty list falls back to xlsx.
ExportFormat WindowView::primary_format(const std::vector<ExportFormat>& formats) {
  for (const ExportFormat format : formats) {
    if (format != ExportFormat::csv) return format;
  }
  return formats.empty() ? ExportFormat::xlsx : formats.front();
}

void WindowView::refresh_result_name() {
  if (!result_name_edit) return;
  const std::vector<ExportFormat> formats = ticked_formats();
  // Only CSV on its own locks the field; CSV ticked together with another format still leaves a
  // name to edit.
  if (formats == std::vector<ExportFormat>{ExportFormat::csv}) {
    result_name_edit->setText(QString::fromUtf8(kCsvResultNameHint));
    result_name_edit->setEnabled(false);
    return;
  }
  result_name_edit->setEnabled(true);
  const std::string text = field_text(result_name_edit);
  // The hint left by a CSV-only choice counts as no name, so leaving that choice brings the
  // default name rather than one made from the hint.
  result_name_edit->setText(QString::fromStdString(
      text.empty() || text == kCsvResultNameHint ? default_export_base_name() : result_base_name(text)));
}

}  // namespace mml::app
