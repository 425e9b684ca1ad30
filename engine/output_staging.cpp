// Outputs written aside and renamed into place (see output_staging.h).
#include "engine/output_staging.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/parse_temp_folder.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"

namespace mml {
namespace fs = std::filesystem;

InputFiles::InputFiles(const std::vector<fs::path>& inputs) {
  for (const fs::path& input : inputs) {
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

OutputStaging::OutputStaging(const fs::path& folder, const InputFiles& inputs)
    : inputs_(inputs), folder_(create_parse_temp_dir(folder.empty() ? fs::path(".") : folder)) {}

OutputStaging::~OutputStaging() { release_parse_temp_dir(folder_); }

fs::path OutputStaging::stage(const fs::path& final_path, std::string_view open_error) {
  inputs_.refuse_as_output(final_path);
  const auto identity = platform::file_identity(final_path);
  if (identity && identity->directory) throw std::runtime_error(file_error_text(open_error, final_path, EISDIR));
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
  staged_.emplace_back(subfolder / name, final_path);
  return staged_.back().first;
}

void OutputStaging::commit() {
  for (const auto& [staged, final_path] : staged_) {
    std::error_code ec;
    fs::rename(staged, final_path, ec);
    if (ec) throw std::runtime_error(file_error_text("cannot replace output", final_path, ec.message()));
  }
  staged_.clear();
}

}  // namespace mml
