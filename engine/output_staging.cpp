// Outputs written aside and renamed into place (see output_staging.h).
#include "engine/output_staging.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/output_targets.h"
#include "engine/parse_temp_folder.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"

namespace mml {
namespace fs = std::filesystem;

InputFiles::InputFiles(const std::vector<fs::path>& inputs, const StopCheck& stop) {
  for (const fs::path& input : inputs) {
    ask_stop(stop);
    if (const auto identity = platform::file_identity(input)) files_.emplace_back(*identity, input);
  }
}

void InputFiles::refuse_as_output(const fs::path& output) const {
  if (files_.empty()) return;
  const auto identity = platform::file_identity(output);
  if (!identity) return;
  for (const auto& [input_identity, input] : files_) {
    if (input_identity.same_file(*identity)) {
      throw std::runtime_error(file_error_text("output would replace an input file", output,
                                               "the same file as the input " + path_for_message(input)));
    }
  }
}

OutputJournal::~OutputJournal() { release_folders(); }

void OutputJournal::keep() { release_folders(); }

std::vector<std::string> OutputJournal::roll_back() {
  std::vector<std::string> lines;
  bool all_back = true;
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
    if (!holds_publish_journal(*it)) continue;
    const PublishCompletion back = roll_back_publish(*it, it->parent_path());
    if (back.whole()) continue;
    all_back = false;
    for (std::string& line : publish_completion_log_lines(back)) lines.push_back(std::move(line));
  }
  if (all_back) {
    release_folders();
  } else {
    // An earlier file that could not go back is still in a staging folder,
    // perhaps its only copy: the folders stay on disk with their journals,
    // which the next run completes.
    for (const fs::path& folder : folders_) unregister_parse_temp_dir(folder);
    folders_.clear();
  }
  return lines;
}

// The kept earlier files go before the folder, so that a kill on the way
// leaves a journal to finish rather than nameless files.
void OutputJournal::release_folders() {
  for (const fs::path& folder : folders_) {
    clear_publish_journal(folder);
    release_parse_temp_dir(folder);
  }
  folders_.clear();
}

OutputStaging::OutputStaging(const fs::path& folder, const InputFiles& inputs, OutputJournal* journal)
    : inputs_(inputs),
      journal_(journal),
      output_folder_(folder.empty() ? fs::path(".") : folder),
      folder_(create_parse_temp_dir(output_folder_)) {}

OutputStaging::~OutputStaging() {
  if (earlier_files_kept_) {
    unregister_parse_temp_dir(folder_);
  } else if (journal_) {
    journal_->folders_.push_back(folder_);
  } else {
    clear_publish_journal(folder_);
    release_parse_temp_dir(folder_);
  }
}

fs::path OutputStaging::stage(const fs::path& final_path, std::string_view open_error,
                             std::vector<fs::path> companions) {
  inputs_.refuse_as_output(final_path);
  refuse_unreplaceable_output(final_path, open_error);
  // A subfolder keeps the staged files, named as their final names (which
  // errors then show), clear of the staging folder's owner file.
  const fs::path subfolder = folder_ / "outputs";
  if (staged_.empty()) {
    std::error_code ec;
    fs::create_directory(subfolder, ec);
    if (ec) throw std::runtime_error(file_error_text(open_error, subfolder, ec.message()));
  }
  fs::path name = final_path.filename();
  if (name.empty() || name == "." || name == "..") name = "output";
  staged_.push_back(PublishTarget{subfolder / name, final_path, std::move(companions)});
  return staged_.back().staged;
}

void OutputStaging::commit() {
  PublishJournal publish(folder_, output_folder_);
  try {
    publish.publish(staged_, "cannot replace output");
  } catch (...) {
    earlier_files_kept_ = holds_publish_journal(folder_);
    throw;
  }
  publish.commit();
  staged_.clear();
}

}  // namespace mml
