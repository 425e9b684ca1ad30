// Install kind: the temporary-folder test, then the desktop entries.
#include "app/update/install_kind.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "cloud/cloud_constants.h"
#include "foundation/text_helpers.h"
#include "platform/app_paths.h"
#include "platform/environment.h"

namespace mml::app {
namespace fs = std::filesystem;
namespace {

// Makes a path comparable: weakly_canonical follows links in the part that exists and normalises
// the rest, so the path itself need not exist. An empty path or a filesystem error gives nullopt
// rather than an exception.
std::optional<fs::path> resolved(const fs::path& p) {
  if (p.empty()) return std::nullopt;
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec || out.empty()) return std::nullopt;
  return out;
}

std::vector<fs::path> elements(const fs::path& p) {
  std::vector<fs::path> out(p.begin(), p.end());
  // "/tmp/" iterates as "/", "tmp", "": the empty tail is no folder.
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Every element of temp equals the element of exe at the same position.
bool lies_inside(const fs::path& exe, const fs::path& temp) {
  // Whole elements are compared, not text: "/tmp/a/x" lies inside "/tmp", while "/tmpfoo/x" does
  // not, because "tmpfoo" differs from "tmp".
  const auto exe_parts = elements(exe);
  const auto temp_parts = elements(temp);
  // An empty temp would equal the start of every path, and a shorter exe would make std::equal
  // read past its end.
  if (temp_parts.empty() || exe_parts.size() < temp_parts.size()) return false;
  return std::equal(temp_parts.begin(), temp_parts.end(), exe_parts.begin());
}

// Expects exe already resolved; temp is resolved here too, or a linked temporary folder would not
// match. When there is no usable temporary folder the answer is false and detection goes on to the
// desktop entries.
bool inside_temp_folder(const fs::path& exe) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return false;
  const auto temp_resolved = resolved(temp);
  return temp_resolved && lies_inside(exe, *temp_resolved);
}

// Values of a desktop entry may escape blanks, line ends and backslashes.
std::string unescape_value(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out.push_back(raw[i]);
      continue;
    }
    const char c = raw[++i];
    // Any other escaped character stands for itself, so a doubled backslash gives one.
    out.push_back(c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
  }
  return out;
}

// nullopt means the key was absent; a key with nothing after "=" gives an empty string.
struct EntryRecord {
  std::optional<std::string> display_name;
  std::optional<std::string> install_location;
};

// A file that cannot be opened gives an empty record, which names_folder_of rejects.
EntryRecord read_entry(const fs::path& file) {
  EntryRecord record;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The key must match whole, so a translated "Name[de]" is not taken for "Name".
    const std::string key = trim_space_tab_newline(line.substr(0, eq));
    const std::string raw = line.substr(eq + 1);
    const std::size_t first = raw.find_first_not_of(" \t");
    // Blanks are trimmed before unescaping, so a leading "\s" survives as a real space.
    const std::string value = first == std::string::npos ? std::string() : raw.substr(first);
    // The first occurrence wins, even an empty one.
    if (key == "Name" && !record.display_name) record.display_name = unescape_value(value);
    if (key == "X-Tabrix-InstallLocation" && !record.install_location) {
      record.install_location = unescape_value(value);
    }
  }
  return record;
}

// Entry files of one folder in name order, as records are enumerated by index.
std::vector<fs::path> entry_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A missing or unreadable folder ends the loop at once. An error from is_regular_file only skips
  // that file, since increment sets ec anew before the next test.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool names_folder_of(const EntryRecord& record, const fs::path& exe) {
  if (!record.display_name || record.display_name->find(kProductName) == std::string::npos) return false;
  if (!record.install_location) return false;
  const auto location = resolved(*record.install_location);
  if (!location) return false;
  std::error_code ec;
  // Compares the folders on disk rather than their spelling; a location that no longer exists does
  // not match.
  return fs::equivalent(*location, exe.parent_path(), ec) && !ec;
}

}  // namespace

std::vector<fs::path> install_entry_folders() {
  std::vector<fs::path> folders;
  std::string dirs = platform::environment_text("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share/:/usr/share/";
  std::size_t start = 0;
  // "/a:/b" has size 5: the first round takes "/a" and sets start to 3, the second finds no colon,
  // takes "/b" and sets start to 6, which ends the loop.
  while (start <= dirs.size()) {
    const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
    const fs::path dir = dirs.substr(start, colon - start);
    if (dir.is_absolute()) folders.push_back(dir / "applications");
    start = colon + 1;
  }
  fs::path home = platform::environment_text("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME counts as unset; without HOME as well, no user folder is added.
  if (!home.is_absolute()) {
    const std::string user_home = platform::environment_text("HOME");
    home = user_home.empty() ? fs::path() : fs::path(user_home) / ".local" / "share";
  }
  if (home.is_absolute()) folders.push_back(home / "applications");
  return folders;
}

InstallKind detect_install_kind_of(const fs::path& exe_path) {
  const auto exe = resolved(exe_path);
  if (!exe) return InstallKind::installed;
  // Tested before the entries, so a copy in the temporary folder is portable even if an entry
  // names its folder.
  if (inside_temp_folder(*exe)) return InstallKind::portable;
  for (const auto& folder : install_entry_folders()) {
    for (const auto& file : entry_files(folder)) {
      if (names_folder_of(read_entry(file), *exe)) return InstallKind::installed;
    }
  }
  return InstallKind::standalone;
}

InstallKind detect_install_kind() { return detect_install_kind_of(platform::executable_path()); }

}  // namespace mml::app
