// Where the program keeps its own data: the machine-wide program-data folder,
// the user's local and roaming application-data folders, and the path of the
// running executable.
//
// The folder variables keep their Windows names ("ProgramData",
// "LOCALAPPDATA", "APPDATA"): when one is set and not empty it wins, which is
// also how tests isolate themselves. Otherwise the local folder is the XDG
// data folder and the roaming one the XDG config folder; program data exists
// only when configured.
#pragma once

#include <filesystem>
#include <optional>

namespace mml::platform {

std::optional<std::filesystem::path> program_data_folder();
std::optional<std::filesystem::path> local_app_data_folder();
std::optional<std::filesystem::path> roaming_app_data_folder();

// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache), when a home is known.
std::optional<std::filesystem::path> user_cache_folder();

// Creates `folder` and every missing folder above it, each new one private to
// the user (mode 0700). True when the folder exists afterwards.
bool create_private_folders(const std::filesystem::path& folder);

// The running executable; empty when it cannot be determined.
std::filesystem::path executable_path();

}  // namespace mml::platform
