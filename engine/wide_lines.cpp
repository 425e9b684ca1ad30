// Lines of megabytes (see wide_lines.h).
#include "engine/wide_lines.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/file_parser.h"
#include "engine/thread_pool.h"
#include "platform/file_io.h"
#include "platform/memory.h"

namespace mml {

namespace {

// Whether `bytes`, read after `line` bytes of a line not yet ended, hold a
// line of kWideLineChars bytes; `line` becomes the bytes of the line still
// open at their end. LF and CR end a line, as for the line reader; neither
// occurs inside a multi-byte character. Every file of a run past a quarter
// megabyte is checked so (before its scan and before its parse), and a check
// byte by byte cost about a twentieth of a parse: the line ends are found by
// memchr and memrchr, and only a stretch without an LF long enough to be
// wide is walked byte by byte.
bool wide_line_in(std::string_view bytes, std::size_t& line) {
  while (!bytes.empty()) {
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t stretch =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) : bytes.size();
    if (line + stretch < kWideLineChars) {
      // No wide line here; the line left open starts after the stretch's last CR.
      const void* cr = ::memrchr(bytes.data(), '\r', stretch);
      line = cr ? stretch - static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data()) - 1 : line + stretch;
    } else {
      for (std::size_t i = 0; i < stretch; ++i) {
        if (bytes[i] == '\r') {
          line = 0;
        } else if (++line >= kWideLineChars) {
          return true;
        }
      }
    }
    if (!lf) return false;
    line = 0;
    bytes.remove_prefix(stretch + 1);
  }
  return false;
}

}  // namespace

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
    if (wide_line_in(std::string_view(block.data(), static_cast<std::size_t>(got)), line)) return true;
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
