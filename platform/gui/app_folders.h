// The GUI's own places: the user's roaming application-data folder (what the
// program calls "APPDATA") and the per-user settings file inside it.
#pragma once

#include <QString>

namespace mml::platform {

// The roaming application-data folder; empty when none is known.
QString roaming_app_data_path();

// <roaming>/Corvanta/Tabrix.ini, read and written in INI format; empty when
// no roaming folder is known.
QString settings_file_path();

}  // namespace mml::platform
