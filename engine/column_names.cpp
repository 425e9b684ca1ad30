// Unique column names for one section's header.
#include "engine/column_names.h"

#include "engine/report_accumulator.h"
#include "engine/u32_hash.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace mml {

std::vector<std::u32string> make_unique_column_names(const std::vector<std::u32string>& columns) {
  const std::vector<std::u32string>& leading = fixed_leading_columns();
  // Nearly every header has no repeat: found without a copy of any name,
  // which may hold a long heading.
  {
    std::unordered_set<std::u32string_view, U32TextHash> names(leading.begin(), leading.end());
    names.reserve(leading.size() + columns.size());
    bool repeated = false;
    for (const std::u32string& name : columns) {
      if (!names.insert(name).second) {
        repeated = true;
        break;
      }
    }
    if (!repeated) return columns;
  }
  // Every name the header holds or will hold: a suffix must not make a name
  // that a later column already carries.
  std::unordered_set<std::u32string, U32TextHash> taken(leading.begin(), leading.end());
  taken.insert(columns.begin(), columns.end());
  std::unordered_set<std::u32string, U32TextHash> used(leading.begin(), leading.end());
  // Per repeated name, the number its next repeat starts trying from: names
  // are only ever added to the sets, so a number refused once stays refused,
  // and a header of many equal names is numbered in one pass instead of
  // trying every number again for each repeat.
  std::unordered_map<std::u32string, unsigned long, U32TextHash> next_number;

  std::vector<std::u32string> result;
  result.reserve(columns.size());
  for (const std::u32string& name : columns) {
    if (used.insert(name).second) {
      result.push_back(name);
      continue;
    }
    unsigned long& n = next_number.try_emplace(name, 2).first->second;
    std::u32string candidate;
    for (;; ++n) {
      const std::string digits = std::to_string(n);
      candidate = name + U"_" + std::u32string(digits.begin(), digits.end());
      if (taken.count(candidate) == 0 && used.count(candidate) == 0) break;
    }
    ++n;
    used.insert(candidate);
    taken.insert(candidate);
    result.push_back(candidate);
  }
  return result;
}

}  // namespace mml
