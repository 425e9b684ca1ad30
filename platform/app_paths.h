// Where the program keeps its own data: the machine-wide program-data folder,
// the user's local and roaming application-data folders, the path of the
// running executable, and every place the program keeps files of its own in
// them (or beside them). Those places are named here and only here: the
// code that reads or writes a file of the program computes its path from
// them, and program_places() lists them all, so that no request can name
// one for a document of its own. A file added later inside one of these
// places is covered without a second list; a new place belongs here.
//
// The folder variables keep their Windows names ("ProgramData",
// "LOCALAPPDATA", "APPDATA"): when one is set and not empty it wins, which is
// also how tests isolate themselves. Otherwise the local folder is the XDG
// data folder and the roaming one the XDG config folder; program data exists
// only when configured.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mml::platform {

std::optional<std::filesystem::path> program_data_folder();
std::optional<std::filesystem::path> local_app_data_folder();
std::optional<std::filesystem::path> roaming_app_data_folder();

// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache), when a home is known.
std::optional<std::filesystem::path> user_cache_folder();

// Creates `folder` and every missing folder above it, each new one private to
// the user (mode 0700). True when the folder exists afterwards.
bool create_private_folders(const std::filesystem::path& folder);
// The same; when false, `ec` holds the reason of the step that failed first
// (the refused mkdir, or "Not a directory" where a non-folder has the name).
bool create_private_folders(const std::filesystem::path& folder, std::error_code& ec);

// The running executable; empty when it cannot be determined.
std::filesystem::path executable_path();

// The name of the program's own folder under each application-data folder.
inline constexpr const char* kAppFolderName = "Tabrix";

// <local application data>/Tabrix: the execution lock, the logs, the usage
// queue, a copy of the local documents.
std::optional<std::filesystem::path> local_app_folder();
// <local application data>/Tabrix/logs.
std::optional<std::filesystem::path> app_log_folder();
// <local application data>/Tabrix/logs/crash_log.txt; Tabrix/logs/crash_log.txt
// in the current folder when no local folder is known, since a crash must
// leave its report somewhere.
std::filesystem::path crash_log_file();

// <roaming application data>/Corvanta: the maker's folder that holds the
// per-user settings file (and the settings library's lock and temporaries).
std::optional<std::filesystem::path> settings_folder();
// <roaming application data>/Corvanta/Tabrix.ini.
std::optional<std::filesystem::path> settings_file();

// <config>/tabrix/data_protection, the folder of the per-user secret that
// seals the local documents; <config> is $XDG_CONFIG_HOME when absolute,
// else $HOME/.config when $HOME is absolute, else the account's home + .config.
std::optional<std::filesystem::path> data_protection_folder();

// The name of the key store's lock, shared by every process of the user.
inline constexpr const char* kKeyStoreLockName = "Local\\Tabrix.local_keys";
// The file of a named lock: <$XDG_RUNTIME_DIR, else the cache folder>/<name
// without a leading "Local\\", separators as "_">.lock; empty when neither
// folder is known.
std::filesystem::path named_lock_file(const std::string& name);

// <temporary folder>/TabrixUpdate, where installers are downloaded. Throws
// std::filesystem::filesystem_error when there is no temporary folder.
std::filesystem::path update_download_folder();

// One place the program keeps for itself: a folder stands for everything
// inside it.
struct ProgramPlace {
  std::filesystem::path path;
  bool folder = false;
};
// Every place above that is known now: the program's folder under each
// application-data folder, the crash log, the settings folder, the
// data-protection folder, the key store's lock and the download folder.
std::vector<ProgramPlace> program_places();

}  // namespace mml::platform
