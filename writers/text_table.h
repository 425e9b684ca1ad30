// TextTable: a set of texts, each with an id and one int of the caller's, for
// the workbook's shared-string bookkeeping.
//
// Every cell of a workbook is looked up here, in tables of up to a few
// hundred thousand texts, and the lookups are bound by memory latency. So the
// table is flat: an array of 8-byte slots (32 bits of hash, id), an array of
// entries (text pointer, length, value) and the texts themselves packed into
// large blocks. A lookup that misses touches one slot; prefetch_*() let a
// caller overlap the misses of a whole row. Texts are never removed; the
// callers' limits bound what is inserted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mml {

class TextTable {
 public:
  static std::uint64_t hash(std::u32string_view text);

  // The id of the text, or -1.
  int find(std::u32string_view text, std::uint64_t hash) const;
  // Adds a text that is not in the table; ids count from 0 in insertion order.
  int insert(std::u32string_view text, std::uint64_t hash, std::int32_t value);

  std::u32string_view text(int id) const {
    const Entry& e = entries_[static_cast<std::size_t>(id)];
    return {e.data, e.length};
  }
  std::int32_t& value(int id) { return entries_[static_cast<std::size_t>(id)].value; }
  std::size_t size() const { return entries_.size(); }

  // Prefetch steps for a batch of lookups: first the slot, then (once the
  // slot is likely cached) the entry of the first slot whose hash matches,
  // then that entry's text.
  void prefetch_slot(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(hash)]);
  }
  int candidate(std::uint64_t hash) const;
  void prefetch_entry(int id) const {
    if (id >= 0) __builtin_prefetch(&entries_[static_cast<std::size_t>(id)]);
  }
  void prefetch_text(int id) const {
    if (id >= 0) __builtin_prefetch(entries_[static_cast<std::size_t>(id)].data);
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::int32_t id = -1;  // -1: empty
  };
  struct Entry {
    const char32_t* data;
    std::uint32_t length;
    std::int32_t value;
  };

  std::size_t slot_of(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & (slots_.size() - 1); }
  static std::uint32_t tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  const char32_t* store(std::u32string_view text);
  void grow();

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<char32_t[]>> blocks_;
  std::size_t block_used_ = 0;
  std::size_t block_size_ = 0;
};

}  // namespace mml
