// Column names of one section made unique before its rows are staged.
//
// Rows are matched to columns by name when same-name structures are merged,
// so two columns of one section with the same name would collapse into one
// (the later value overwriting the earlier), and a section column named like
// a fixed leading column would overwrite the file name, element or command.
#pragma once

#include <string>
#include <vector>

namespace mml {

// The columns with every repeat of a name (including the fixed leading names
// "文件名", "基站名称", "MML指令") renamed to name + "_" + the lowest number from
// 2 that no other column of the section uses; first occurrences stay as they
// are, so the second "X" becomes "X_2". Deterministic, so sections with the
// same columns still share one staged table.
std::vector<std::u32string> make_unique_column_names(const std::vector<std::u32string>& columns);

}  // namespace mml
