// Path redaction for texts that leave the machine.
#include "app/usage/path_redaction.h"

#include <algorithm>
#include <string_view>

namespace mml::app {
namespace {

constexpr std::string_view kPathMark = "[路径]";
constexpr std::string_view kFullwidthColon = "：";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool ends_path(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == ',' || c == '"' || c == '\'';
}

// A '/' starts a path only where a word starts, so "a/b" and "km/h" stay.
bool opens_word_at(const std::string& text, std::size_t i) {
  if (i == 0) return true;
  const char before = text[i - 1];
  if (before == ' ' || before == '\t' || before == '\r' || before == '\n' || before == '"' || before == '\'' ||
      before == '(' || before == '[') {
    return true;
  }
  return i >= kFullwidthColon.size() &&
         std::string_view(text).substr(i - kFullwidthColon.size(), kFullwidthColon.size()) == kFullwidthColon;
}

bool path_starts_at(const std::string& text, std::size_t i) {
  const std::size_t n = text.size();
  if (text[i] == '\\' && i + 1 < n && text[i + 1] == '\\') return true;
  if (is_ascii_letter(text[i]) && i + 2 < n && text[i + 1] == ':' && (text[i + 2] == '\\' || text[i + 2] == '/')) {
    return true;
  }
  // "~/..." is how a path under the home folder is typed and shown.
  if (text[i] == '~' && i + 1 < n && text[i + 1] == '/') return opens_word_at(text, i);
  return text[i] == '/' && opens_word_at(text, i);
}

// A known path without its trailing separators, so "/a/b/" also finds "/a/b".
std::string bare_path(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// What follows a known folder is a name inside it, blanks and all, up to the
// end of its line, a quote or the ": " this system's messages put before a
// reason.
bool ends_known_path(const std::string& text, std::size_t i) {
  const char c = text[i];
  if (c == '\r' || c == '\n' || c == '"' || c == '\'') return true;
  return c == ':' && i + 1 < text.size() && text[i + 1] == ' ';
}

}  // namespace

std::string redact_paths(const std::string& text, const std::vector<std::string>& known_paths) {
  std::vector<std::string> known;
  for (const auto& path : known_paths) {
    std::string bare = bare_path(path);
    // Only a whole path: a relative one as typed ("in") is a piece of
    // words too, and would take the rest of every line that holds it.
    if (bare.size() > 1 && (bare.front() == '/' || bare.front() == '~')) known.push_back(std::move(bare));
  }
  std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto hit = std::find_if(known.begin(), known.end(),
                                  [&](const std::string& path) { return text.compare(i, path.size(), path) == 0; });
    if (hit == known.end()) {
      out.push_back(text[i++]);
      continue;
    }
    out += kPathMark;
    i += hit->size();
    while (i < text.size() && !ends_known_path(text, i)) ++i;
  }
  return redact_paths(out);
}

std::string redact_paths(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!path_starts_at(text, i)) {
      out.push_back(text[i++]);
      continue;
    }
    out += kPathMark;
    while (i < text.size() && !ends_path(text[i])) ++i;
  }
  return out;
}

}  // namespace mml::app
