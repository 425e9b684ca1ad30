// Shared text lists: the interning of equal lists.
#include "engine/shared_text_list.h"

#include "engine/u32_hash.h"

namespace mml {

std::size_t SharedTextLists::Hash::operator()(const SharedTextList& list) const {
  std::size_t hash = list.size();
  for (const std::u32string& text : list) hash = hash * 1000003u ^ U32TextHash()(text);
  return hash;
}

SharedTextList SharedTextLists::intern(const SharedTextList& list) { return *lists_.insert(list).first; }

}  // namespace mml
