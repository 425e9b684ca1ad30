// Which reports a parse request exports: the files that hold reports, the
// reports they hold, and the rules that hold the assistant to the user's
// choice (a list or an explicit "all", never both, never unknown names).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace mml {

struct ReportSelection {
  std::vector<std::filesystem::path> valid_files;
  std::vector<std::string> selection;  // in the request's order, repeats kept
};

// The selection, or the refusal answer in `answer`.
std::optional<ReportSelection> select_reports(const Json& request, const std::vector<std::filesystem::path>& input_files,
                                              bool select_all_reports, Json& answer);

}  // namespace mml
