// Stand-in for the graphical road until the main window exists: the program
// says so and ends with a failure code.
#include "app/graphical_start.h"

#include <cstdio>

namespace mml::ui {

int run_graphical_start(int, char**, const std::string&, const std::string&) {
  std::fputs("Tabrix: the graphical interface is not available in this build.\n", stderr);
  return 1;
}

}  // namespace mml::ui
