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

namespace {

using MovedFiles = std::vector<std::pair<fs::path, fs::path>>;  // (kept aside, own name)

// Puts files moved aside back under their names, the last moved first; false
// when one could not go back.
bool put_back(const MovedFiles& moved) {
  bool all_back = true;
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    std::error_code ec;
    fs::rename(it->first, it->second, ec);
    if (ec) all_back = false;
  }
  return all_back;
}

}  // namespace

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

void OutputJournal::keep() {
  entries_.clear();
  release_folders();
}

void OutputJournal::roll_back() {
  bool all_back = true;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    std::error_code ec;
    if (it->replaced) {
      fs::rename(*it->replaced, it->final_path, ec);
      if (ec) all_back = false;
    } else if (!it->had_earlier) {
      fs::remove(it->final_path, ec);
    }
    if (!put_back(it->companions)) all_back = false;
  }
  entries_.clear();
  if (all_back) {
    release_folders();
  } else {
    leave_folders();
  }
}

void OutputJournal::release_folders() {
  for (const fs::path& folder : folders_) release_parse_temp_dir(folder);
  folders_.clear();
}

// An earlier file that could not go back is still in a staging folder, perhaps
// its only copy: the folders stay on disk, and the sweep of ended runs leaves
// a folder that holds such a file.
void OutputJournal::leave_folders() {
  for (const fs::path& folder : folders_) unregister_parse_temp_dir(folder);
  folders_.clear();
}

OutputStaging::OutputStaging(const fs::path& folder, const InputFiles& inputs, OutputJournal* journal)
    : inputs_(inputs), journal_(journal), folder_(create_parse_temp_dir(folder.empty() ? fs::path(".") : folder)) {}

OutputStaging::~OutputStaging() {
  if (journal_) {
    journal_->folders_.push_back(folder_);
  } else {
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
  staged_.push_back(Staged{subfolder / name, final_path, std::move(companions)});
  return staged_.back().staged;
}

MovedFiles OutputStaging::move_companions_aside(const std::vector<fs::path>& companions, std::size_t& kept_aside) {
  MovedFiles moved;
  for (const fs::path& companion : companions) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(companion, ec);
    if (!fs::exists(status) || fs::is_directory(status)) continue;
    const fs::path aside = folder_ / moved_aside_file_name(++kept_aside);
    fs::rename(companion, aside, ec);
    if (ec) {
      put_back(moved);
      throw std::runtime_error(file_error_text("cannot replace output", companion, ec.message()));
    }
    moved.emplace_back(aside, companion);
  }
  return moved;
}

void OutputStaging::commit() {
  std::size_t kept_aside = 0;
  for (const auto& [staged, final_path, companions] : staged_) {
    OutputJournal::Entry entry{final_path, std::nullopt, false, {}};
    std::error_code ec;
    const fs::file_status earlier = fs::symlink_status(final_path, ec);
    if (journal_ && fs::exists(earlier)) {
      // A second name for the earlier file (or link), beside it on the same
      // file system: the rename below stays one step, and so does a roll back.
      entry.had_earlier = true;
      const fs::path aside = folder_ / moved_aside_file_name(++kept_aside);
      fs::create_hard_link(final_path, aside, ec);
      if (ec && fs::is_regular_file(earlier)) {
        ec.clear();
        fs::copy_file(final_path, aside, ec);
      }
      if (!ec) entry.replaced = aside;
    }
    // Companions go first: one still beside the name once the new file holds
    // it would be read as the new file's own.
    entry.companions = move_companions_aside(companions, kept_aside);
    ec.clear();
    fs::rename(staged, final_path, ec);
    if (ec) {
      put_back(entry.companions);
      throw std::runtime_error(file_error_text("cannot replace output", final_path, ec.message()));
    }
    if (journal_) journal_->entries_.push_back(std::move(entry));
  }
  staged_.clear();
}

}  // namespace mml
