// How the running copy was deployed: 0 installed (a desktop entry of the
// product names the executable's folder as its install location), 1 portable
// (the executable lies inside the temporary folder, a self-extracting copy),
// 2 standalone (anything else). The update flow and the usage queue ask.
//
// Desktop entries stand for the platform's uninstall records: the machine's
// are the applications/ folders under each $XDG_DATA_DIRS folder (default
// /usr/local/share:/usr/share), then the user's $XDG_DATA_HOME/applications
// (default ~/.local/share/applications). Each *.desktop file is one record:
// its "Name" the display name, "X-Tabrix-InstallLocation" the install
// location. Paths here are case-sensitive, so elements compare exactly.
#pragma once

#include <filesystem>
#include <vector>

namespace mml::app {

inline constexpr int kInstalledCopy = 0;
inline constexpr int kPortableCopy = 1;
inline constexpr int kStandaloneCopy = 2;

// The folders searched for desktop entries, machine folders first.
std::vector<std::filesystem::path> install_entry_folders();

// The kind for an executable at `exe`, with the temporary folder and the
// entry folders taken from the environment. An empty or unresolvable `exe`
// gives 0.
int detect_install_kind_of(const std::filesystem::path& exe);

// The kind of the running executable.
int detect_install_kind();

}  // namespace mml::app
