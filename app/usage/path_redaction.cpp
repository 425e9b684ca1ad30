// Path redaction for texts that leave the machine.
#include "app/usage/path_redaction.h"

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
  return text[i] == '/' && opens_word_at(text, i);
}

}  // namespace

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
