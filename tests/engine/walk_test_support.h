// What the capture walk hands on, in UTF-8, for the grammar tests.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/grammar.h"
#include "engine/line_source.h"
#include "engine_test_support.h"

namespace mml_test {

struct Section {
  std::string title, command, element;
  std::vector<std::string> lines;
  bool operator==(const Section&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Section& s) {
  os << "{" << s.title << " | " << s.command << " | " << s.element << " |";
  for (const auto& l : s.lines) os << " [" << l << "]";
  return os << "}";
}

// The sections the walk of `kind` finds in a capture file, in file order.
inline std::vector<Section> walk_file(const std::filesystem::path& path,
                                      mml::CaptureWalk kind = mml::CaptureWalk::file_parse) {
  mml::Gb18030LineFile file(path);
  mml::PushbackLineReader reader(&file, false, {});
  std::vector<Section> out;
  mml::CaptureWalkHandlers handlers;
  handlers.on_section = [&](mml::CaptureSection& s) {
    out.push_back({u8(s.title), u8(s.command), u8(s.element), u8(s.lines)});
  };
  mml::walk_capture(reader, kind, handlers);
  return out;
}

}  // namespace mml_test
