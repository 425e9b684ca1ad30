// The flat text table (see text_table.h).
#include "writers/text_table.h"

#include <algorithm>
#include <cstring>

namespace mml {
namespace {

// Keeps texts in append-only blocks and finds them through an open-addressed slot array with
// linear probing. Callers compute the hash once and pass it to find(), candidate() and insert();
// its low bits choose the slot and its high 32 bits are the tag kept there. insert() copies the
// text with store(), appends an entry whose index is the id, and calls grow() before the slots
// become more than half full. That spare room is what ends every probe loop.
constexpr std::size_t kBlockChars = std::size_t{1} << 20;

}  // namespace

// Nothing is ever listed in the table's order, so the hash only has to be
// fast and well spread: two code points per multiply, then a final mix.
std::uint64_t TextTable::hash(std::u32string_view text) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
  std::size_t i = 0;
  for (; i + 2 <= text.size(); i += 2) {
    const std::uint64_t v = static_cast<std::uint64_t>(text[i]) | (static_cast<std::uint64_t>(text[i + 1]) << 32);
    h = (h ^ v) * 0xFF51AFD7ED558CCDull;
    // A multiplication carries changes only upwards, so the high half is folded back into the low
    // bits that choose the slot.
    h ^= h >> 32;
  }
  // The last code point of an odd length: five code points make two pairs and this one.
  if (i < text.size()) h = (h ^ text[i]) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

int TextTable::find(std::u32string_view text, std::uint64_t hash) const {
  if (slots_.empty()) return -1;
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t t = tag(hash);
  for (std::size_t i = slot_of(hash);; i = (i + 1) & mask) {
    const Slot slot = slots_[i];
    if (slot.id < 0) return -1;
    // The tag is compared first so that most other texts in the probe path are passed over without
    // reading their entry.
    if (slot.hash == t) {
      const Entry& e = entries_[static_cast<std::size_t>(slot.id)];
      if (e.length == text.size() && std::memcmp(e.data, text.data(), text.size() * sizeof(char32_t)) == 0) {
        return slot.id;
      }
    }
  }
}

int TextTable::candidate(std::uint64_t hash) const {
  if (slots_.empty()) return -1;
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t t = tag(hash);
  for (std::size_t i = slot_of(hash);; i = (i + 1) & mask) {
    const Slot slot = slots_[i];
    // Only the tag is compared, so the id is a guess good enough for prefetching; find() decides.
    if (slot.id < 0 || slot.hash == t) return slot.id;
  }
}

const char32_t* TextTable::store(std::u32string_view text) {
  // A text is never split: when it does not fit, the rest of the block stays unused. Blocks never
  // move, so the pointers in the entries stay valid.
  if (text.size() > block_size_ - block_used_) {
    block_size_ = std::max(kBlockChars, text.size());
    blocks_.push_back(std::make_unique<char32_t[]>(block_size_));
    block_used_ = 0;
  }
  char32_t* data = blocks_.back().get() + block_used_;
  std::copy(text.begin(), text.end(), data);
  block_used_ += text.size();
  return data;
}

void TextTable::grow() {
  // Doubling from 1,024 keeps the capacity a power of two, which the masks rely on.
  const std::size_t capacity = std::max<std::size_t>(1024, slots_.size() * 2);
  slots_.assign(capacity, Slot{});
  const std::size_t mask = capacity - 1;
  for (std::size_t id = 0; id < entries_.size(); ++id) {
    // Slots hold only the high hash bits, so the slot position has to be computed again from the
    // text. This is why insert() must be given the value hash() returns.
    const std::uint64_t h = hash(text(static_cast<int>(id)));
    std::size_t i = slot_of(h);
    while (slots_[i].id >= 0) i = (i + 1) & mask;
    slots_[i] = Slot{tag(h), static_cast<std::int32_t>(id)};
  }
}

int TextTable::insert(std::u32string_view text, std::uint64_t hash, std::int32_t value) {
  // Inserting the 513th text makes 1,026 > 1,024 and grows the table to 2,048 slots.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const std::int32_t id = static_cast<std::int32_t>(entries_.size());
  entries_.push_back(Entry{store(text), static_cast<std::uint32_t>(text.size()), value});
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot_of(hash);
  while (slots_[i].id >= 0) i = (i + 1) & mask;
  slots_[i] = Slot{tag(hash), id};
  return id;
}

}  // namespace mml
