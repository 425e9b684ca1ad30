// Split mode: which reports of a conversion have their parent columns split
// into sub-columns, named once.
//
// Callers read a mode from text at their own edge (a radio button's key, a
// request member, a command-line flag) with parse_split_mode and pass the
// enum inward; the name and the label come back out of here for the
// documents, reports, usage events and buttons that write them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mml {

// partial: the table-like reports (or every report when all are key-value
// lists); all: every report; none: no report.
enum class SplitMode { partial, all, none };

// Every mode, in the order the window offers them.
inline constexpr SplitMode kSplitModes[] = {SplitMode::partial, SplitMode::all, SplitMode::none};

// The mode named exactly "partial", "all" or "none"; nullopt for anything
// else (upper case and white space included: callers that accept those
// normalise first).
std::optional<SplitMode> parse_split_mode(std::string_view name);
// "partial", "all" or "none".
const std::string& split_mode_name(SplitMode mode);
// "部分拆分", "全部拆分" or "全不拆分": the mode as the window's buttons, the
// conversion log and the integration channel's options name it.
const std::string& split_mode_label(SplitMode mode);

}  // namespace mml
