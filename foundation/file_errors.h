// Error texts that name the file they are about: the system's own text first
// (callers and tests match only on that beginning), then the path and the
// system's reason, e.g. "cannot open input file: /data/a.txt: No such file or
// directory".
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mml {

// "<what>: <path>: <reason>", the path as path_for_message shows it.
std::string file_error_text(std::string_view what, const std::filesystem::path& path, std::string_view reason);
// The same with the reason of an error number (platform::error_text).
std::string file_error_text(std::string_view what, const std::filesystem::path& path, int error_number);

// The text a user is shown for an error: a file-system error of the C++
// library (whose own text reads "filesystem error: <what>: <reason>
// [<path>]") in the form above, every other error's what() as it is.
std::string error_text(const std::exception& error);

// The Chinese reason a user is shown for the common classes of file-system
// failure (no permission, no space, not found, not a folder, a folder where a
// file is meant, in use by another program, read-only file system, name too
// long, a link or special file where a file is meant), from its system
// reason text ("Permission denied") or a failure text that ends in one;
// empty for any other text.
std::string_view chinese_reason_of(const std::string& text);

// A failure text of the form above ("<what>: <path>: <reason>") whose reason
// is a system's, taken apart: a lead before the English operation that ends
// in "：" (a Chinese sentence such as "解析或导出失败：") is kept, the
// operation itself is left to the log. The reason is the table's sentence
// for a common class, else "文件操作失败（系统原因：<the system's words>）".
// This program's own refusal of an output's path ("output would replace an
// input file: <path>: the same file as the input <path>") is taken apart
// the same way, its reason said in Chinese. Nothing for any other text.
struct ChineseFileFailure {
  std::string lead;
  std::string reason;
  std::string path;
};
std::optional<ChineseFileFailure> chinese_file_failure(const std::string& text);

// That failure said in Chinese, "<lead><reason>：<path>", the path whole;
// any other text (one without a path or a system's reason) unchanged.
std::string chinese_failure_text(const std::string& text);

}  // namespace mml
