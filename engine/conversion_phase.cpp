// Conversion phase names.
#include "engine/conversion_phase.h"

namespace mml {

// Returns a reference to a static string, valid between calls; a value outside the enumerators
// falls through to "parsing".
const std::string& conversion_phase_name(ConversionPhase phase) {
  static const std::string parsing = "parsing";
  static const std::string writing = "writing";
  switch (phase) {
    case ConversionPhase::writing:
      return writing;
    case ConversionPhase::parsing:
      break;
  }
  return parsing;
}

}  // namespace mml
