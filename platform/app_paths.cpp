// Application-data folders over environment variables and the XDG base
// directories; the executable's path from /proc; the program's own places
// inside them.
#include "platform/app_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

namespace mml::platform {
namespace {

// Works out where the program keeps its data, settings, logs, locks and downloads. Environment
// variables are asked first, an empty one counting as unset, then the XDG defaults under the home
// folder; the more specific places are built on these base folders. An empty optional or an empty
// path means that no place was found and is handed upwards, so callers have to test for it.
// Nothing is cached, so a changed environment shows in the next call. Only
// create_private_folders() makes folders; the other functions just name places, and
// program_places() gathers them into one list.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = env_value("HOME")) return std::filesystem::path(*home);
  // getpwuid() returns storage that a later call may overwrite, so the folder is copied into a
  // path at once.
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* home_relative) {
  // A relative value is passed over, not completed: with XDG_DATA_HOME=data and HOME=/home/u the
  // result is /home/u/.local/share.
  if (auto v = env_value(variable); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
  if (auto home = home_folder()) return *home / home_relative;
  return std::nullopt;
}

}  // namespace

// Has no XDG or home fallback: where ProgramData is unset there is no such folder, and
// program_places() leaves it out.
std::optional<std::filesystem::path> program_data_folder() {
  if (auto v = env_value("ProgramData")) return std::filesystem::path(*v);
  return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data_folder() {
  if (auto v = env_value("LOCALAPPDATA")) return std::filesystem::path(*v);
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_app_data_folder() {
  if (auto v = env_value("APPDATA")) return std::filesystem::path(*v);
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> user_cache_folder() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

bool create_private_folders(const std::filesystem::path& folder) {
  std::error_code ignored;
  return create_private_folders(folder, ignored);
}

// On success ec is clear, on failure it holds the reason. A folder that already exists is accepted
// with the mode it has; only folders made here get 0700.
bool create_private_folders(const std::filesystem::path& folder, std::error_code& ec) {
  ec.clear();
  if (folder.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  std::error_code probe;
  if (std::filesystem::is_directory(folder, probe)) return true;
  // Walk up to the first existing ancestor, then create downwards so that
  // every folder we make gets mode 0700 regardless of the umask's group bits.
  std::vector<std::filesystem::path> missing;
  // Collects from the deepest folder upwards: for /a/b/c with only /a present the list is /a/b/c,
  // /a/b, and the loop below runs it backwards because mkdir() needs the parent first. A relative
  // path ends at the empty parent; a root is its own parent, so without the last check the walk
  // would not end there.
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::exists(p, probe)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is no failure, since another process may have made the folder after the walk looked.
    // Whether it really is a folder is settled by the check after the loop.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      ec.assign(errno, std::system_category());
      return false;
    }
  }
  if (std::filesystem::is_directory(folder, probe)) return true;
  // With no error from the file system, something other than a folder holds the name, such as a
  // regular file that mkdir() met with EEXIST.
  ec = probe ? probe : std::make_error_code(std::errc::not_a_directory);
  return false;
}

// Does not depend on argv[0] or the current folder; an empty path means the link could not be
// read.
std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

std::optional<std::filesystem::path> local_app_folder() {
  if (auto base = local_app_data_folder()) return *base / kAppFolderName;
  return std::nullopt;
}

std::optional<std::filesystem::path> app_log_folder() {
  if (auto folder = local_app_folder()) return *folder / "logs";
  return std::nullopt;
}

// Unlike app_log_folder() this always names a file: with no local data folder it falls back to one
// below the current folder. The folder is not created here.
std::filesystem::path crash_log_file() {
  const auto logs = app_log_folder();
  return (logs ? *logs : std::filesystem::path(".") / kAppFolderName / "logs") / "crash_log.txt";
}

std::optional<std::filesystem::path> settings_folder() {
  if (auto roaming = roaming_app_data_folder()) return *roaming / "Corvanta";
  return std::nullopt;
}

std::optional<std::filesystem::path> settings_file() {
  if (auto folder = settings_folder()) return *folder / "Tabrix.ini";
  return std::nullopt;
}

std::optional<std::filesystem::path> data_protection_folder() {
  // Only absolute places: a relative one would move with the current folder
  // and the secret with it.
  std::string config;
  // A candidate that is unset or relative passes the choice to the next one: HOME=work is skipped
  // in favour of the password entry, whereas home_folder() would take it.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    config = std::string(home) + "/.config";
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    config = std::string(pw->pw_dir) + "/.config";
  } else {
    return std::nullopt;
  }
  return std::filesystem::path(config) / "tabrix" / "data_protection";
}

// Processes that are to exclude each other must arrive at the same folder and name. The result is
// empty when neither a runtime nor a cache folder is known.
std::filesystem::path named_lock_file(const std::string& name) {
  std::filesystem::path folder;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
    folder = run;
  } else if (auto cache = user_cache_folder()) {
    folder = *cache;
  } else {
    return {};
  }
  std::string file = name;
  const std::string prefix = "Local\\";
  // The prefix goes before the separators are replaced; afterwards its backslash would be an
  // underscore and no longer match. "Local\\a/b" becomes "a_b.lock", a single file directly in the
  // folder.
  if (file.compare(0, prefix.size(), prefix) == 0) file.erase(0, prefix.size());
  for (char& c : file) {
    if (c == '/' || c == '\\') c = '_';
  }
  return folder / (file + ".lock");
}

// temp_directory_path() throws when there is no usable temporary folder, so a caller has to be
// ready for that, as program_places() is.
std::filesystem::path update_download_folder() { return std::filesystem::temp_directory_path() / "TabrixUpdate"; }

std::vector<ProgramPlace> program_places() {
  std::vector<ProgramPlace> places;
  // The flag is true for a folder and false for a single file. Bases that are not known are
  // skipped, and two variables naming the same folder give two equal entries.
  for (const auto& base : {program_data_folder(), local_app_data_folder(), roaming_app_data_folder()}) {
    if (base) places.push_back({*base / kAppFolderName, true});
  }
  // Listed by itself because its fallback below the current folder lies in none of the folders
  // above.
  places.push_back({crash_log_file(), false});
  if (auto folder = settings_folder()) places.push_back({*folder, true});
  if (auto folder = data_protection_folder()) places.push_back({*folder, true});
  if (auto lock = named_lock_file(kKeyStoreLockName); !lock.empty()) places.push_back({lock, false});
  try {
    places.push_back({update_download_folder(), true});
  } catch (const std::exception&) {
    // No temporary folder: nothing is downloaded there either.
  }
  return places;
}

}  // namespace mml::platform
