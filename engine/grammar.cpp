// MML output grammar: line classes, title and section readers, and the walk.
#include "engine/grammar.h"

#include <string_view>

#include "engine/text_views.h"
#include "foundation/text_helpers.h"

namespace mml {

namespace {

constexpr std::u32string_view kBanner = U"==========成功命令==========";
constexpr std::u32string_view kCommandPrefix = U"命令-----";
constexpr std::u32string_view kPercent = U"%%";
constexpr std::u32string_view kCommentEnd = U"*/";
constexpr std::u32string_view kElementPrefix = U"网元 :";
constexpr std::u32string_view kMessagePrefix = U"报文 :";
constexpr std::u32string_view kHeaderPrefix = U"+++";
constexpr std::u32string_view kSuccessCode = U"RETCODE = 0";
constexpr std::u32string_view kSuccessMark = U"执行成功";
constexpr std::u32string_view kAnyCode = U"RETCODE =";
constexpr std::u32string_view kNoResult = U"没有查到相应的结果";
constexpr std::u32string_view kResultCount = U"(结果个数 =";
constexpr std::u32string_view kEndPrefix = U"---";

// Most lines are tested against several prefixes, each with its own first
// character: that character settles nearly every test without a compare call.
bool starts(std::u32string_view t, std::u32string_view prefix) {
  return t.size() >= prefix.size() && (prefix.empty() || t[0] == prefix[0]) &&
         t.compare(0, prefix.size(), prefix) == 0;
}

bool boundary_view(std::u32string_view t) {
  return !t.empty() && (starts(t, kCommandPrefix) || starts(t, kAnyCode) || starts(t, kPercent) ||
                        starts(t, kHeaderPrefix) || starts(t, kMessagePrefix) || starts(t, kElementPrefix));
}

bool end_line_view(std::u32string_view t) { return starts(t, kEndPrefix) && !is_dashes_only(t); }

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Digits and separators of "YYYY-MM-DD<ws>HH:MM:SS" from position l, ending
// the text exactly.
bool date_time_ends_text(std::u32string_view u, std::size_t l) {
  auto digits = [&](std::size_t at, std::size_t count) {
    if (at + count > u.size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!is_ascii_digit(u[at + i])) return false;
    }
    return true;
  };
  auto at_char = [&](std::size_t at, char32_t c) { return at < u.size() && u[at] == c; };
  std::size_t i = l;
  if (!digits(i, 4) || !at_char(i + 4, U'-') || !digits(i + 5, 2) || !at_char(i + 7, U'-') || !digits(i + 8, 2)) {
    return false;
  }
  i += 10;
  if (i >= u.size() || !is_space_char(u[i])) return false;
  while (i < u.size() && is_space_char(u[i])) ++i;
  if (!digits(i, 2) || !at_char(i + 2, U':') || !digits(i + 3, 2) || !at_char(i + 5, U':') || !digits(i + 6, 2)) {
    return false;
  }
  return i + 8 == u.size();
}

std::optional<std::u32string> header_view(std::u32string_view u) {
  if (!starts(u, kHeaderPrefix) || u.size() <= 3 || !is_space_char(u[3])) return std::nullopt;
  std::size_t name_start = 3;
  while (name_start < u.size() && is_space_char(u[name_start])) ++name_start;
  // Each run of white space is looked at once, from its first character:
  // the name before it is the same trimmed text whichever character of the
  // run ends it, and a long run must not be walked again from each of them.
  std::size_t k = name_start;
  while (k < u.size()) {
    if (!is_space_char(u[k])) {
      ++k;
      continue;
    }
    std::size_t l = k;
    while (l < u.size() && is_space_char(u[l])) ++l;
    if (l < u.size() && date_time_ends_text(u, l)) {
      return std::u32string(trim_view(u.substr(name_start, k - name_start)));
    }
    k = l;
  }
  return std::nullopt;
}

std::optional<std::u32string> command_echo_view(std::u32string_view t) {
  if (starts(t, kCommandPrefix)) return std::u32string(trim_view(t.substr(kCommandPrefix.size())));
  if (starts(t, kPercent) && t.size() >= 4 && t.compare(t.size() - 2, 2, kPercent) == 0) {
    const std::size_t comment_end = t.find(kCommentEnd);
    if (comment_end == std::u32string_view::npos) return std::nullopt;
    std::u32string_view rest = t.substr(comment_end + 2);
    // The closing "%%" could overlap the comment end in a degenerate line;
    // then nothing is left of the command.
    rest = rest.size() >= 2 ? rest.substr(0, rest.size() - 2) : std::u32string_view();
    return std::u32string(trim_view(rest));
  }
  return std::nullopt;
}

std::optional<std::u32string> element_view(std::u32string_view t) {
  if (starts(t, kElementPrefix)) return std::u32string(trim_view(t.substr(kElementPrefix.size())));
  std::u32string_view u = t;
  if (starts(t, kMessagePrefix)) u = trim_view(t.substr(kMessagePrefix.size()));
  return header_view(u);
}

bool success_view(std::u32string_view t) {
  return starts(t, kSuccessCode) && t.find(kSuccessMark) != std::u32string_view::npos;
}

// Reads a section's body lines up to its end and hands each one on, line
// end removed, to `take`; `take` may keep the text.
template <class Take>
void read_section_body(PushbackLineReader& reader, Take&& take) {
  std::u32string line;
  while (reader.next_line(line)) {
    const std::u32string_view t = trim_view(line);
    if (t.empty()) continue;
    if (starts(t, kResultCount) || end_line_view(t)) return;
    if (boundary_view(t)) {
      reader.unread_line(line);
      return;
    }
    strip_line_end_in_place(line);
    take(line);  // the reader refills `line` from scratch anyway
  }
}

}  // namespace

std::optional<std::u32string> parse_command_echo(const std::u32string& line) { return command_echo_view(line); }

std::optional<std::u32string> parse_element_line(const std::u32string& line) { return element_view(line); }

std::optional<std::u32string> parse_header_line(const std::u32string& line) { return header_view(trim_view(line)); }

bool is_block_boundary(const std::u32string& line) { return boundary_view(trim_view(line)); }

bool is_end_line(const std::u32string& line) { return end_line_view(trim_view(line)); }

bool is_all_dashes(const std::u32string& line) { return is_dashes_only(trim_view(line)); }

std::optional<std::u32string> parse_subheading(const std::u32string& line) {
  if (auto heading = subheading_view(line)) return std::u32string(*heading);
  return std::nullopt;
}

std::optional<std::u32string_view> subheading_view(std::u32string_view line) {
  const std::u32string_view t = trim_view(line);
  if (t.size() < 2 || t.front() != U'[' || t.back() != U']') return std::nullopt;
  return trim_view(t.substr(1, t.size() - 2));
}

bool read_report_title(PushbackLineReader& reader, std::u32string& title) {
  std::u32string line;
  if (!reader.next_line(line)) return false;
  std::u32string ahead;
  for (;;) {
    std::u32string_view t = trim_view(line);
    while (t.empty()) {
      if (!reader.next_line(line)) return false;
      t = trim_view(line);
    }
    if (end_line_view(t)) return false;
    if (boundary_view(t)) {
      reader.unread_line(line);
      return false;
    }
    if (starts(t, kNoResult)) {
      title.assign(t);
      return true;
    }
    std::u32string_view a;
    do {
      if (!reader.next_line(ahead)) return false;
      a = trim_view(ahead);
    } while (a.empty());
    if (is_dashes_only(a)) {
      title.assign(t);
      return true;
    }
    if (end_line_view(a)) return false;
    if (boundary_view(a)) {
      reader.unread_line(ahead);
      return false;
    }
    // Not underlined: the look-ahead line becomes the next candidate.
    line.swap(ahead);
  }
}

std::vector<std::u32string> collect_section_lines(PushbackLineReader& reader) {
  std::vector<std::u32string> lines;
  read_section_body(reader, [&lines](std::u32string& line) { lines.push_back(std::move(line)); });
  return lines;
}

void collect_section_lines(PushbackLineReader& reader, const std::function<void(std::u32string&)>& on_line) {
  if (!on_line) {
    read_section_body(reader, [](std::u32string&) {});
    return;
  }
  read_section_body(reader, on_line);
}

void skip_to_end_line(PushbackLineReader& reader) {
  std::u32string line;
  while (reader.next_line(line)) {
    const std::u32string_view t = trim_view(line);
    if (starts(t, kEndPrefix)) return;
    if (boundary_view(t)) {
      reader.unread_line(line);
      return;
    }
  }
}

void walk_capture(PushbackLineReader& reader, CaptureWalk walk, const CaptureWalkHandlers& handlers) {
  std::u32string line;
  // Before the banner nothing is read.
  for (;;) {
    if (!reader.next_line(line)) return;
    if (trim_view(line) == kBanner) break;
  }
  // The context lives in the section itself: handing it to every section by
  // copy would cost a long command line's length once per section after it.
  CaptureSection section;
  const bool context_tests = walk != CaptureWalk::reports_only;
  const bool stream = walk == CaptureWalk::file_parse && static_cast<bool>(handlers.on_section_line);
  while (reader.next_line(line)) {
    const std::u32string_view t = trim_view(line);
    if (t.empty()) continue;
    if (context_tests) {
      if (auto echo = command_echo_view(t)) {
        section.command = std::move(*echo);
        if (handlers.on_command) handlers.on_command(section.command);
        continue;
      }
      if (auto name = element_view(t)) {
        section.element = std::move(*name);
        continue;
      }
    }
    if (!success_view(t)) continue;
    // A result: its titles and sections, until no further title.
    while (read_report_title(reader, section.title)) {
      if (starts(section.title, kNoResult)) {
        if (walk == CaptureWalk::file_parse) skip_to_end_line(reader);
        break;
      }
      section.lines.clear();
      if (stream) {
        if (handlers.on_section_begin) handlers.on_section_begin(section);
        collect_section_lines(reader, handlers.on_section_line);
      } else if (walk == CaptureWalk::file_parse) {
        section.lines = collect_section_lines(reader);
      } else {
        collect_section_lines(reader, nullptr);  // the scans read a body only to pass it
      }
      if (handlers.on_section) handlers.on_section(section);
    }
  }
}

}  // namespace mml
