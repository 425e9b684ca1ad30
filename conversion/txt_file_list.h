// The TXT file list a scan or a conversion starts from, in its order.
#pragma once

#include <filesystem>
#include <vector>

#include "engine/stop_check.h"

namespace mml {

// The TXT files at path: the file itself when it is one, or the ".txt" files
// (any case) directly inside a folder, sorted by their UTF-8 bytes. A missing
// path gives nothing; a folder that cannot be listed throws. `stop` is asked
// per folder entry.
std::vector<std::filesystem::path> collect_txt_files(const std::filesystem::path& path,
                                                     const StopCheck& stop = StopCheck());

// The order of the TXT file list: UTF-8 bytes of the whole paths compared as
// unsigned values, a prefix first.
bool path_less_utf8(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace mml
