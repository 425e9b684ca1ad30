// TextTable: a set of texts, each with a small integer id, for the workbook's
// shared-string bookkeeping.
//
// Every cell of a workbook is looked up here, often in tables of hundreds of
// thousands of texts. A node-based hash set costs several cache misses per
// lookup (bucket, node, text); this table keeps each slot's full hash and id
// in one flat array, so a miss costs one probe of that array and a text is
// only compared when its full hash matches. Linear probing, power-of-two
// capacity, tombstones for erased texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mml {

class TextTable {
 public:
  // Full 64-bit hash of a text.
  static std::uint64_t hash(std::u32string_view text);

  // The id of the text, or -1.
  int find(std::u32string_view text, std::uint64_t hash) const;
  // Starts loading the slot where a lookup of this hash begins, so that the
  // lookups of a whole row overlap their memory latency.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(hash)]);
  }
  // Adds a text that is not in the table; returns its id. Ids are handed out
  // from 0 upwards, reusing the ids of erased texts.
  int insert(std::u32string text, std::uint64_t hash);
  // Removes the text with this id and returns it.
  std::u32string take(int id, std::uint64_t hash);

  std::size_t size() const { return size_; }
  const std::u32string& text(int id) const { return texts_[static_cast<std::size_t>(id)]; }
  // Texts by id; ids of erased texts hold empty texts.
  const std::vector<std::u32string>& texts() const { return texts_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::int32_t id = kEmpty;
  };
  static constexpr std::int32_t kEmpty = -1;
  static constexpr std::int32_t kErased = -2;

  std::size_t slot_of(std::uint64_t hash) const;
  void grow();

  std::vector<Slot> slots_;
  std::vector<std::u32string> texts_;
  std::vector<std::int32_t> free_ids_;
  std::size_t size_ = 0;
  std::size_t used_slots_ = 0;  // live and erased
};

}  // namespace mml
