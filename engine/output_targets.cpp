// Checks of the files a run's outputs take (see output_targets.h).
#include "engine/output_targets.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "foundation/encoding.h"
#include "foundation/file_errors.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

fs::path weakly_canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec || canonical.empty() ? path : canonical;
}

// "the journal of the database <db>" for a companion named after db: a
// refusal names the output the file belongs to, not the file again.
std::string companion_text(const fs::path& companion, const fs::path& output) {
  const std::string& name = companion.native();
  const std::string& base = output.native();
  const std::string suffix = name.rfind(base, 0) == 0 ? name.substr(base.size()) : std::string();
  const char* kind = suffix == "-journal" ? "journal"
                     : suffix == "-wal"   ? "write-ahead log"
                     : suffix == "-shm"   ? "shared-memory file"
                                          : "companion file";
  return std::string("the ") + kind + " of the database " + path_for_message(output);
}

}  // namespace

void OutputTargets::add(const fs::path& path, std::string_view what, const std::vector<fs::path>& companions) {
  if (inputs_) inputs_->refuse_as_output(path);
  refuse_unreplaceable_output(path, what);
  take(path, "the output " + path_for_message(path));
  for (const fs::path& companion : companions) {
    if (inputs_) inputs_->refuse_as_output(companion);
    // A folder at a companion's name would stay beside the new database,
    // which SQLite then cannot open.
    refuse_unreplaceable_output(companion, what);
    take(companion, companion_text(companion, path));
  }
}

void OutputTargets::take(const fs::path& path, const std::string& description) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  const std::string entry = (weakly_canonical_or_same(absolute.parent_path()) / absolute.filename()).native();
  const std::string resolved = weakly_canonical_or_same(absolute).native();
  const std::optional<platform::FileIdentity> identity = platform::file_identity(absolute);
  // The folder by device and inode with the name: a second spelling of the
  // folder that no path text reveals (a bind mount) meets the first here,
  // also for a file that does not exist yet.
  const std::optional<platform::FileIdentity> folder = platform::file_identity(absolute.parent_path());
  const std::string in_folder = folder ? "\n" + std::to_string(folder->device) + ":" + std::to_string(folder->inode) +
                                             "/" + absolute.filename().native()
                                       : std::string();
  const std::string* earlier = nullptr;
  for (const std::string& place : {entry, resolved, in_folder}) {
    if (place.empty()) continue;
    if (const auto it = places_.find(place); !earlier && it != places_.end()) earlier = &it->second;
  }
  if (const auto it = identity ? files_.find({identity->device, identity->inode}) : files_.end();
      !earlier && it != files_.end()) {
    earlier = &it->second;
  }
  if (earlier) {
    throw std::runtime_error(file_error_text("output would replace another output", path,
                                             "the same file as " + *earlier));
  }
  places_.emplace(entry, description);
  places_.emplace(resolved, description);
  if (!in_folder.empty()) places_.emplace(in_folder, description);
  if (identity) files_.emplace(std::make_pair(identity->device, identity->inode), description);
}

}  // namespace mml
