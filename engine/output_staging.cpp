// Outputs written aside and renamed into place (see output_staging.h).
#include "engine/output_staging.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/output_name_checks.h"
#include "engine/parse_temp_folder.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"

namespace mml {
namespace fs = std::filesystem;

InputFiles::InputFiles(const std::vector<fs::path>& inputs, const StopCheck& stop) {
  for (const fs::path& input : inputs) {
    ask_stop(stop);
    if (const auto identity = platform::file_identity(input)) files_.emplace_back(*identity, input.native());
  }
}

void InputFiles::refuse_as_output(const fs::path& output) const {
  if (files_.empty()) return;
  const auto identity = platform::file_identity(output);
  if (!identity) return;
  for (const auto& [input_identity, input] : files_) {
    if (input_identity.same_file(*identity)) {
      throw std::runtime_error(file_error_text("output would replace an input file", output,
                                               "the same file as the input " + path_for_message(fs::path(input))));
    }
  }
}

OutputJournal::~OutputJournal() { release_folders(); }

std::vector<std::string> OutputJournal::lock_folders(const std::vector<fs::path>& folders, const StopCheck& stop,
                                                     const std::function<void()>& waiting) {
  std::vector<std::string> lines;
  for (const PublishCompletion& completion : locks_.lock(folders, stop, waiting)) {
    for (std::string& line : publish_completion_log_lines(completion)) lines.push_back(std::move(line));
  }
  return lines;
}

void OutputJournal::keep() { release_folders(); }

std::vector<std::string> OutputJournal::roll_back() {
  std::vector<std::string> lines;
  bool all_back = true;
  for (auto it = publishes_.rbegin(); it != publishes_.rend(); ++it) {
    const PublishCompletion back = it->second.roll_back();
    // Putting back is what a stop does; what it did not do is said.
    PublishCompletion not_done = back;
    not_done.restored.clear();
    not_done.removed.clear();
    for (std::string& line : publish_completion_log_lines(not_done)) lines.push_back(std::move(line));
    all_back = all_back && back.whole();
  }
  if (all_back) {
    release_folders();
  } else {
    // An earlier file that could not go back is still in a staging folder,
    // perhaps its only copy: the folders stay on disk with their journals,
    // which the next run completes.
    for (const auto& publish : publishes_) unregister_parse_temp_dir(publish.first);
    publishes_.clear();
    locks_.release();
  }
  return lines;
}

// The kept earlier files go before the folder, so that a kill on the way
// leaves a journal to finish rather than nameless files; the locks go last.
void OutputJournal::release_folders() {
  for (const auto& publish : publishes_) {
    clear_publish_journal(publish.first);
    release_parse_temp_dir(publish.first);
  }
  publishes_.clear();
  locks_.release();
}

OutputStaging::OutputStaging(const fs::path& folder, const InputFiles& inputs, OutputJournal* journal)
    : inputs_(inputs),
      journal_(journal),
      output_folder_(folder.empty() ? fs::path(".") : folder),
      folder_(create_parse_temp_dir(output_folder_)) {}

OutputStaging::~OutputStaging() {
  if (earlier_files_kept_) {
    unregister_parse_temp_dir(folder_);
  } else if (!handed_to_journal_) {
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
  // A run that publishes several outputs took the locks of their folders
  // when it began; a folder made since then holds no dead journal.
  PublishFolderLocks own_locks;
  (journal_ ? journal_->locks_ : own_locks).lock({output_folder_});
  PublishJournal publish(folder_, output_folder_);
  try {
    publish.publish(staged_, "cannot replace output");
  } catch (...) {
    earlier_files_kept_ = holds_publish_journal(folder_);
    throw;
  }
  publish.commit();
  staged_.clear();
  if (journal_) {
    journal_->publishes_.emplace_back(folder_, std::move(publish));
    handed_to_journal_ = true;
  }
}

}  // namespace mml
