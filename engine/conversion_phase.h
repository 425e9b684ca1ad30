// Conversion phase: the two phases of one conversion its callers are told
// about, parsing the captures and then writing the outputs, named once.
//
// The engine reports a phase as the enum (PhaseInfo); the name comes out of
// here only where a phase is written: the window's client status, the usage
// event of a finished parse, the integration channel's heartbeat and the
// developer tool's phase lines.
#pragma once

#include <string>

namespace mml {

enum class ConversionPhase { parsing, writing };

// "parsing" or "writing".
const std::string& conversion_phase_name(ConversionPhase phase);

}  // namespace mml
