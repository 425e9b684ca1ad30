// Lines of megabytes (see wide_lines.h).
#include "engine/wide_lines.h"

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
  std::vector<char> block(std::size_t{1} << 16);
  std::size_t line = 0;
  for (;;) {
    ask_stop(stop);
    const std::int64_t got = handle.read(block.data(), block.size());
    if (got <= 0) return false;
    // LF and CR end a line, as for the line reader; neither occurs inside a
    // multi-byte character.
    for (std::int64_t i = 0; i < got; ++i) {
      const char c = block[static_cast<std::size_t>(i)];
      if (c == '\n' || c == '\r') {
        line = 0;
      } else if (++line >= kWideLineChars) {
        return true;
      }
    }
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
