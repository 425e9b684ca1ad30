// Split mode names and labels.
#include "engine/split_mode.h"

namespace mml {

namespace {

// Keeps each mode's name and label together behind texts_of, so parsing a name and writing it back
// draw on the same text.
struct ModeTexts {
  std::string name;
  std::string label;
};

// The texts are function statics, so the references that split_mode_name and split_mode_label
// return into them stay valid after the call.
const ModeTexts& texts_of(SplitMode mode) {
  static const ModeTexts partial{"partial", "部分拆分"};
  static const ModeTexts all{"all", "全部拆分"};
  static const ModeTexts none{"none", "全不拆分"};
  switch (mode) {
    case SplitMode::all:
      return all;
    case SplitMode::none:
      return none;
    case SplitMode::partial:
      break;
  }
  return partial;
}

}  // namespace

std::optional<SplitMode> parse_split_mode(std::string_view name) {
  for (const SplitMode mode : kSplitModes) {
    if (name == texts_of(mode).name) return mode;
  }
  return std::nullopt;
}

const std::string& split_mode_name(SplitMode mode) { return texts_of(mode).name; }

const std::string& split_mode_label(SplitMode mode) { return texts_of(mode).label; }

}  // namespace mml
