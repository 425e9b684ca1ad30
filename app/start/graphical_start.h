// The graphical road of main: the Qt application, the skin, the main window
// and the start-up splash (or, with a screenshot path, a picture of the
// window saved to that file).
#pragma once

#include <string>

namespace mml::app {

// The result of the Qt event loop. skin_id and screenshot_path are UTF-8 and
// may be empty.
int run_graphical_start(int argc, char** argv, const std::string& skin_id, const std::string& screenshot_path);

}  // namespace mml::app
