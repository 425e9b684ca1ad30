// Rounding to whole numbers as the window shows them: the durations and
// percentages of its progress texts, bars and taskbar icon. Header only, no
// state.
#pragma once

#include <cstdint>

namespace mml {

// x + 0.5, truncated: the nearest whole number with halves up (2.5 gives 3)
// for the non-negative values it is meant for; a negative value goes toward
// zero (-0.7 gives 0).
constexpr std::int64_t round_half_up(double value) { return static_cast<std::int64_t>(value + 0.5); }

// A percentage as the whole number a bar or a text shows.
constexpr int whole_percent(double percent) { return static_cast<int>(round_half_up(percent)); }

}  // namespace mml
