// Lines of megabytes (see wide_lines.h).
#include "engine/wide_lines.h"

#include <cstring>
#include <optional>
#include <vector>

#include "engine/file_parser.h"
#include "engine/thread_pool.h"
#include "platform/file_io.h"
#include "platform/memory.h"

namespace mml {

bool holds_wide_line(const std::filesystem::path& file, const StopCheck& stop) {
  // A file smaller than such a line is not read at all.
  const std::optional<std::int64_t> size = platform::file_size_bytes(file);
  if (size && *size < static_cast<std::int64_t>(kWideLineChars)) return false;
  platform::FileHandle handle = platform::FileHandle::open_for_reading(file);
  if (!handle.valid()) return false;
  // A block is shorter than a wide line, so only the part before its first
  // line end and after its last can belong to one: the lines between both
  // are shorter. The ends are found with the C library's word-wide search,
  // so a file of ordinary lines costs little more than its read.
  constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
  static_assert(kBlockBytes < kWideLineChars);
  std::vector<char> block(kBlockBytes);
  std::size_t line = 0;
  for (;;) {
    ask_stop(stop);
    const std::int64_t got = handle.read(block.data(), block.size());
    if (got <= 0) return false;
    const auto size = static_cast<std::size_t>(got);
    const char* const begin = block.data();
    // LF and CR end a line, as for the line reader; neither occurs inside a
    // multi-byte character.
    const char* first = static_cast<const char*>(std::memchr(begin, '\n', size));
    const char* first_cr = static_cast<const char*>(std::memchr(begin, '\r', first ? first - begin : size));
    if (first_cr) first = first_cr;
    if (!first) {
      line += size;
      if (line >= kWideLineChars) return true;
      continue;
    }
    if (line + static_cast<std::size_t>(first - begin) >= kWideLineChars) return true;
    const char* last = static_cast<const char*>(memrchr(begin, '\n', size));
    const char* const after_last = last ? last + 1 : begin;
    const char* last_cr =
        static_cast<const char*>(memrchr(after_last, '\r', size - static_cast<std::size_t>(after_last - begin)));
    if (last_cr) last = last_cr;
    line = size - static_cast<std::size_t>(last - begin) - 1;
  }
}

WideLineCharge::~WideLineCharge() {
  if (held_ == 0) return;
  // The copies of the wide lines were freed on this thread, whose heap keeps
  // them for reuse; the next wide file is read on another thread, so they
  // are handed back before the next one starts.
  platform::return_free_memory();
  section_work_budget().give_back(held_);
}

void WideLineCharge::take(const StopCheck& stop) {
  if (held_ > 0) return;
  const std::int64_t bytes = section_work_budget().limit();
  section_work_budget().take_when_free(bytes, [&stop] { ask_stop(stop); });
  held_ = bytes;
}

}  // namespace mml
