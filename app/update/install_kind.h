// How the running copy was deployed: installed (a desktop entry of the
// product names the executable's folder as its install location), portable
// (the executable lies inside the temporary folder, a self-extracting copy),
// standalone (anything else). The update flow and the usage queue ask.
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

enum class InstallKind { installed, portable, standalone };

// The folders searched for desktop entries, machine folders first.
std::vector<std::filesystem::path> install_entry_folders();

// The kind for an executable at `exe`, with the temporary folder and the
// entry folders taken from the environment. An empty or unresolvable `exe`
// gives installed.
InstallKind detect_install_kind_of(const std::filesystem::path& exe);

// The kind of the running executable.
InstallKind detect_install_kind();

}  // namespace mml::app
