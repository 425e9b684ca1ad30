// Unique column names for one section's header.
#include "engine/column_names.h"

#include "engine/u32_hash.h"

#include <string>
#include <unordered_set>

namespace mml {

std::vector<std::u32string> make_unique_column_names(const std::vector<std::u32string>& columns) {
  static const std::u32string kLeading[] = {U"文件名", U"基站名称", U"MML指令"};
  // Every name the header holds or will hold: a suffix must not make a name
  // that a later column already carries.
  std::unordered_set<std::u32string, U32TextHash> taken(std::begin(kLeading), std::end(kLeading));
  taken.insert(columns.begin(), columns.end());
  std::unordered_set<std::u32string, U32TextHash> used(std::begin(kLeading), std::end(kLeading));

  std::vector<std::u32string> result;
  result.reserve(columns.size());
  for (const std::u32string& name : columns) {
    if (used.insert(name).second) {
      result.push_back(name);
      continue;
    }
    std::u32string candidate;
    for (unsigned long n = 2;; ++n) {
      const std::string digits = std::to_string(n);
      candidate = name + U"_" + std::u32string(digits.begin(), digits.end());
      if (taken.count(candidate) == 0 && used.count(candidate) == 0) break;
    }
    used.insert(candidate);
    taken.insert(candidate);
    result.push_back(candidate);
  }
  return result;
}

}  // namespace mml
