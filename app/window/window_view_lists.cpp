// The two selection lists: the TXT files of the last scan, and the reports
// of the ticked files with the user's ticks remembered across rebuilds.
#include "app/window/window_view.h"

#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <QCheckBox>
#include <QLineEdit>

#include "conversion/output_naming.h"
#include "foundation/encoding.h"
#include "ui/qt_text.h"
#include "ui/scrollable_check_group.h"
#include "ui/select_all_check_box.h"

namespace mml::app {

using ui::ScrollableCheckGroup;
using ui::field_text;
using ui::qstring_to_utf8;

namespace fs = std::filesystem;

namespace {

void sync_box(const ScrollableCheckGroup* group, QCheckBox* box) {
  if (!group || !box) return;
  const int total = group->row_count();
  const int ticked = group->checked_count();
  const Qt::CheckState state =
      total > 0 && ticked == total ? Qt::Checked : (ticked > 0 ? Qt::PartiallyChecked : Qt::Unchecked);
  const bool was_blocked = box->blockSignals(true);
  box->setCheckState(state);
  box->blockSignals(was_blocked);
}

}  // namespace

void WindowView::clear_lists() {
  txt_files.clear();
  txt_sizes.clear();
  txt_names.clear();
  report_names.clear();
  file_reports.clear();
  report_ticked.clear();
  txt_group->clear_items();
  report_group->clear_items();
  txt_group->set_counts(0, 0);
  report_group->set_counts(0, 0);
  sync_select_all_boxes();
}

void WindowView::derive_output_dir() {
  const std::string text = field_text(input_dir_edit);
  if (text.empty()) return;
  const fs::path folder(text);
  input_dir_edit->setText(QString::fromStdString(path_display_text(folder)));
  output_dir_edit->setText(QString::fromStdString(path_display_text(default_output_dir(folder))));
}

void WindowView::rebuild_txt_list() {
  report_ticked.clear();
  for (const auto& name : report_names) report_ticked[utf32_to_utf8(name)] = true;
  std::vector<std::pair<QString, bool>> rows;
  rows.reserve(txt_names.size());
  for (const auto& name : txt_names) rows.emplace_back(QString::fromStdString(name), true);
  txt_group->replace_items(std::move(rows));
  // The list's one connection, made again with each fill.
  disconnect(txt_group, &ScrollableCheckGroup::toggled, this, nullptr);
  connect(txt_group, &ScrollableCheckGroup::toggled, this, [this] { rebuild_report_list(); });
  rebuild_report_list();
}

void WindowView::rebuild_report_list() {
  for (int i = 0; i < report_group->row_count(); ++i) {
    report_ticked[qstring_to_utf8(report_group->text(i))] = report_group->is_checked(i);
  }
  std::vector<std::pair<QString, bool>> rows;
  for (const auto& name : report_names_of_ticked_files()) {
    const std::string key = utf32_to_utf8(name);
    auto it = report_ticked.find(key);
    const bool ticked = it == report_ticked.end() ? true : it->second;
    report_ticked[key] = ticked;
    rows.emplace_back(QString::fromStdString(key), ticked);
  }
  report_group->replace_items(std::move(rows));
  disconnect(report_group, &ScrollableCheckGroup::toggled, this, nullptr);
  connect(report_group, &ScrollableCheckGroup::toggled, this, [this](int index, bool checked) {
    report_ticked[qstring_to_utf8(report_group->text(index))] = checked;
    update_check_counts();
  });
  update_check_counts();
}

std::vector<std::u32string> WindowView::report_names_of_ticked_files() const {
  // The scan lists txt_files in the order of file_reports, so one walk
  // through both pairs them; a lookup table is built only should that order
  // not hold. The walk stops once every report name is in: it runs on each
  // click on a file row, and with tens of thousands of files a search, a
  // copy of every path or a look at every file held the window each time.
  std::vector<std::u32string> names;
  std::set<std::u32string> seen;
  std::unordered_map<std::string_view, const std::vector<std::u32string>*> reports_of;
  std::size_t next = 0;
  auto reports_of_file = [&](const fs::path& file) -> const std::vector<std::u32string>* {
    if (reports_of.empty()) {
      while (next < file_reports.size() && file_reports[next].first.native() != file.native()) ++next;
      if (next < file_reports.size()) return &file_reports[next++].second;
      for (const auto& [path, reports] : file_reports) reports_of.emplace(path.native(), &reports);
    }
    auto it = reports_of.find(file.native());
    return it == reports_of.end() ? nullptr : it->second;
  };
  for (int i = 0; i < txt_group->row_count() && i < static_cast<int>(txt_files.size()); ++i) {
    if (!names.empty() && names.size() == report_names.size()) break;
    if (!txt_group->is_checked(i)) continue;
    const std::vector<std::u32string>* reports = reports_of_file(txt_files[static_cast<std::size_t>(i)]);
    if (!reports) continue;
    for (const auto& report : *reports) {
      if (seen.insert(report).second) names.push_back(report);
    }
  }
  return names;
}

std::vector<fs::path::string_type> WindowView::ticked_txt_file_texts() const {
  std::vector<fs::path::string_type> files;
  for (int i = 0; i < txt_group->row_count() && i < static_cast<int>(txt_files.size()); ++i) {
    if (txt_group->is_checked(i)) files.push_back(txt_files[static_cast<std::size_t>(i)].native());
  }
  return files;
}

std::int64_t WindowView::ticked_txt_bytes() const {
  std::int64_t bytes = 0;
  for (int i = 0; i < txt_group->row_count() && i < static_cast<int>(txt_sizes.size()); ++i) {
    if (txt_group->is_checked(i)) bytes += txt_sizes[static_cast<std::size_t>(i)];
  }
  return bytes;
}

void WindowView::update_check_counts() {
  txt_group->set_counts(txt_group->checked_count(), txt_group->row_count());
  report_group->set_counts(report_group->checked_count(), report_group->row_count());
  sync_select_all_boxes();
}

void WindowView::sync_select_all_boxes() {
  sync_box(txt_group, txt_select_all);
  sync_box(report_group, report_select_all);
}

void WindowView::select_all_clicked(ScrollableCheckGroup* group) {
  const bool target = group->checked_count() < group->row_count();
  // All rows at once, without a toggle per row: each TXT row's toggle would
  // rebuild the report list, so it is rebuilt once after.
  group->set_all_checked(target);
  if (group != txt_group) {
    for (int i = 0; i < group->row_count(); ++i) report_ticked[qstring_to_utf8(group->text(i))] = target;
    update_check_counts();
    return;
  }
  rebuild_report_list();
}

std::vector<std::string> WindowView::ticked_labels(const ScrollableCheckGroup* group) const {
  std::vector<std::string> labels;
  if (group) {
    for (int i = 0; i < group->row_count(); ++i) {
      if (group->is_checked(i)) labels.push_back(qstring_to_utf8(group->text(i)));
    }
  }
  return labels;
}

}  // namespace mml::app
