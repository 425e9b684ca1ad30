// The flat text table (see text_table.h).
#include "writers/text_table.h"

namespace mml {

// Nothing is ever listed in the table's order, so the hash only has to be
// fast and well spread: two code points per multiply, then a final mix.
std::uint64_t TextTable::hash(std::u32string_view text) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
  std::size_t i = 0;
  for (; i + 2 <= text.size(); i += 2) {
    const std::uint64_t v = static_cast<std::uint64_t>(text[i]) | (static_cast<std::uint64_t>(text[i + 1]) << 32);
    h = (h ^ v) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (i < text.size()) h = (h ^ text[i]) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

std::size_t TextTable::slot_of(std::uint64_t hash) const {
  return static_cast<std::size_t>(hash >> 16) & (slots_.size() - 1);
}

int TextTable::find(std::u32string_view text, std::uint64_t hash) const {
  if (slots_.empty()) return -1;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(hash);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id == kEmpty) return -1;
    if (slot.id >= 0 && slot.hash == hash && texts_[static_cast<std::size_t>(slot.id)] == text) return slot.id;
  }
}

void TextTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  // Rebuild at twice the live size (at least 1,024 slots) to drop tombstones.
  std::size_t capacity = 1024;
  while (capacity < (size_ + 1) * 4) capacity *= 2;
  slots_.assign(capacity, Slot{});
  const std::size_t mask = capacity - 1;
  for (const Slot& slot : old) {
    if (slot.id < 0) continue;
    std::size_t i = slot_of(slot.hash);
    while (slots_[i].id != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
  }
  used_slots_ = size_;
}

int TextTable::insert(std::u32string text, std::uint64_t hash) {
  if ((used_slots_ + 1) * 2 > slots_.size()) grow();
  std::int32_t id;
  if (!free_ids_.empty()) {
    id = free_ids_.back();
    free_ids_.pop_back();
    texts_[static_cast<std::size_t>(id)] = std::move(text);
  } else {
    id = static_cast<std::int32_t>(texts_.size());
    texts_.push_back(std::move(text));
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot_of(hash);
  while (slots_[i].id >= 0) i = (i + 1) & mask;
  if (slots_[i].id == kEmpty) ++used_slots_;
  slots_[i] = Slot{hash, id};
  ++size_;
  return id;
}

std::u32string TextTable::take(int id, std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(hash);; i = (i + 1) & mask) {
    if (slots_[i].id == id) {
      slots_[i].id = kErased;
      break;
    }
  }
  std::u32string text = std::move(texts_[static_cast<std::size_t>(id)]);
  texts_[static_cast<std::size_t>(id)] = std::u32string();
  free_ids_.push_back(id);
  --size_;
  return text;
}

}  // namespace mml
