// MML output grammar: how a capture is cut into sections.
//
// One forward pass over the lines with at most one line of look-ahead. After
// the start banner, the command stream sets the context (the current command
// from command echoes, the current network element from element and "+++"
// header lines) and a success line opens a result, whose underlined titles
// each start a section that runs to a result-count line, an END line or the
// next block boundary. Every test is made on the trimmed line, by code point.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/line_source.h"

namespace mml {

// Recognisers: parse_command_echo and parse_element_line expect the trimmed
// line; the others trim their argument themselves.
std::optional<std::u32string> parse_command_echo(const std::u32string& line);
std::optional<std::u32string> parse_element_line(const std::u32string& line);
std::optional<std::u32string> parse_header_line(const std::u32string& line);
bool is_block_boundary(const std::u32string& line);
bool is_end_line(const std::u32string& line);
bool is_all_dashes(const std::u32string& line);
std::optional<std::u32string> parse_subheading(const std::u32string& line);
// The same as a view into the line.
std::optional<std::u32string_view> subheading_view(std::u32string_view line);

// The next underlined title of a result (or a "no result" title); false when
// the result has no further title. A block boundary that ends the search is
// put back for the command stream.
bool read_report_title(PushbackLineReader& reader, std::u32string& title);
// The non-blank body lines of a section, line ends removed, spaces kept.
std::vector<std::u32string> collect_section_lines(PushbackLineReader& reader);
// The same lines handed to `on_line` one by one instead of being kept (the
// handler may take the text); with no handler they are read and dropped.
void collect_section_lines(PushbackLineReader& reader, const std::function<void(std::u32string&)>& on_line);
// Skips the rest of a result that has no report: up to and including the next
// line starting with "---". A block boundary met first also ends the skip and
// is put back, so a missing END line cannot swallow the sections after it.
void skip_to_end_line(PushbackLineReader& reader);

// One section as the walk hands it on.
struct CaptureSection {
  std::u32string title;
  std::u32string command;
  std::u32string element;
  std::vector<std::u32string> lines;
};

// The three walkers differ only in what they test and keep.
enum class CaptureWalk {
  file_parse,    // keeps section lines; skips a "no result" body to its END line
  full_scan,     // reports command echoes; drops section lines
  reports_only,  // only banner, success and title tests; drops section lines
};

struct CaptureWalkHandlers {
  // Every command echo of the command stream (full scan only).
  std::function<void(const std::u32string& command)> on_command;
  // Every section with its title, context and (file parse only) lines. The
  // handler may take the lines; the title, command and element are the
  // walk's own and stay as they are.
  std::function<void(CaptureSection& section)> on_section;
  // File parse only, optional: when set, the body lines are handed over one
  // by one (line end removed; the handler may take the text) between
  // on_section_begin and on_section, instead of being collected, so the
  // caller decides how to hold a section of 100,000 lines.
  std::function<void(const CaptureSection& section)> on_section_begin;
  std::function<void(std::u32string& line)> on_section_line;
};

void walk_capture(PushbackLineReader& reader, CaptureWalk walk, const CaptureWalkHandlers& handlers);

}  // namespace mml
