// Error texts that name a file (see file_errors.h).
#include "foundation/file_errors.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "foundation/encoding.h"
#include "platform/file_io.h"

namespace mml {

std::string file_error_text(std::string_view what, const std::filesystem::path& path, std::string_view reason) {
  std::string text(what);
  text += ": ";
  text += path_for_message(path);
  text += ": ";
  text += reason;
  return text;
}

std::string file_error_text(std::string_view what, const std::filesystem::path& path, int error_number) {
  return file_error_text(what, path, platform::error_text(error_number));
}

std::string error_text(const std::exception& error) {
  const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
  if (fs_error == nullptr) return error.what();
  // The library gives the operation only inside its own text, between its
  // prefix and the reason.
  std::string_view what = fs_error->what();
  const std::string reason = fs_error->code().message();
  constexpr std::string_view kLibraryPrefix = "filesystem error: ";
  if (what.substr(0, kLibraryPrefix.size()) == kLibraryPrefix) what.remove_prefix(kLibraryPrefix.size());
  const std::size_t end = what.find(": " + reason);
  what = what.substr(0, end);
  if (fs_error->path1().empty()) return std::string(what) + ": " + reason;
  std::string text = file_error_text(what, fs_error->path1(), reason);
  if (!fs_error->path2().empty()) text += " (" + path_for_message(fs_error->path2()) + ")";
  return text;
}

namespace {

struct ChineseReason {
  int error_number;
  std::string_view text;
};

// One line per class; error numbers that the system gives for the same
// class share its text.
constexpr ChineseReason kChineseReasons[] = {
    {EACCES, "没有权限访问"},
    {EPERM, "没有权限访问"},
    {ENOSPC, "磁盘空间不足，无法写入"},
    {EDQUOT, "磁盘配额已满，无法写入"},
    {ENOENT, "找不到文件或文件夹"},
    {ENOTDIR, "路径中的一段不是文件夹"},
    {EISDIR, "此处需要文件，却是一个文件夹"},
    {ETXTBSY, "文件正被其他程序使用"},
    {EBUSY, "文件正被其他程序使用"},
    {EROFS, "所在的文件系统为只读，无法写入"},
    {ENAMETOOLONG, "文件名或路径过长"},
    // This system's own reason for a link, a FIFO, a device or a socket
    // where a file is read or replaced.
    {platform::kNotRegularFile, "此处需要普通文件，却是链接或特殊文件"},
};

}  // namespace

namespace {

bool ends_with_reason(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string_view chinese_reason_of(const std::string& text) {
  for (const ChineseReason& reason : kChineseReasons) {
    const std::string system = platform::error_text(reason.error_number);
    if (text == system || ends_with_reason(text, ": " + system)) return reason.text;
  }
  return {};
}

namespace {

// The system reason that ends a failure text, and what the user is told for
// it: the table's sentence for a common class, else a Chinese sentence that
// keeps the system's own words, so that no failure reads in English alone.
std::optional<std::pair<std::string, std::string>> failure_reason(const std::string& text) {
  for (const ChineseReason& reason : kChineseReasons) {
    const std::string system = platform::error_text(reason.error_number);
    if (ends_with_reason(text, ": " + system)) return std::pair{system, std::string(reason.text)};
  }
  // Linux numbers its errors below 134; the rest of the range costs nothing.
  for (int error_number = 1; error_number < 256; ++error_number) {
    const std::string system = platform::error_text(error_number);
    if (system.empty() || system.rfind("Unknown error", 0) == 0) continue;
    if (ends_with_reason(text, ": " + system)) return std::pair{system, "文件操作失败（系统原因：" + system + "）"};
  }
  return std::nullopt;
}

}  // namespace

namespace {

struct OwnRefusal {
  std::string_view what;
  std::string_view text;
};

// This program's own refusals of an output's path, "<what>: <path>: <what
// stands there>": the user is told what would have been lost and the path;
// which input or output it is the same file as is left to the log.
constexpr OwnRefusal kOwnRefusals[] = {
    {"output would replace an input file", "输出文件会覆盖输入文件"},
    {"output would replace another output", "输出文件会覆盖本次的另一个输出文件"},
    {"output would replace a file the job must keep", "输出文件会覆盖本次必须保留的文件"},
};

// One of those refusals taken apart. Its path ends where its reason begins,
// at the first ": the " or ": inside " after it (a path may itself hold
// ": ", and the reason names a second path that may too); a Chinese lead
// before the refusal that ends in "：" is kept, as for a system's failure.
std::optional<ChineseFileFailure> own_refusal(const std::string& text) {
  for (const OwnRefusal& refusal : kOwnRefusals) {
    const std::string head = std::string(refusal.what) + ": ";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) continue;
    const std::size_t path_start = at + head.size();
    std::size_t path_end = std::string::npos;
    for (const char* reason : {": the ", ": inside "}) path_end = std::min(path_end, text.find(reason, path_start));
    if (path_end == std::string::npos || path_end == path_start) continue;
    ChineseFileFailure failure;
    constexpr std::string_view kChineseColon = "：";
    const std::size_t lead_end = at == 0 ? std::string::npos : text.rfind(kChineseColon, at);
    if (lead_end != std::string::npos) failure.lead = text.substr(0, lead_end + kChineseColon.size());
    failure.reason = refusal.text;
    failure.path = text.substr(path_start, path_end - path_start);
    return failure;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ChineseFileFailure> chinese_file_failure(const std::string& text) {
  const auto reason = failure_reason(text);
  if (!reason) return own_refusal(text);
  // The path is what follows the first ": " that starts an absolute or
  // home path; a path may itself hold ": ", so the first such place is
  // taken.
  const std::size_t path_end = text.size() - reason->first.size() - 2;
  const std::size_t at = std::min(text.find(": /"), text.find(": ~"));
  if (at == std::string::npos || at + 2 >= path_end) return std::nullopt;
  constexpr std::string_view kChineseColon = "：";
  const std::size_t lead_end = text.rfind(kChineseColon, at);
  ChineseFileFailure failure;
  if (lead_end != std::string::npos) failure.lead = text.substr(0, lead_end + kChineseColon.size());
  failure.reason = reason->second;
  failure.path = text.substr(at + 2, path_end - at - 2);
  return failure;
}

std::string chinese_failure_text(const std::string& text) {
  const std::optional<ChineseFileFailure> failure = chinese_file_failure(text);
  if (!failure) return text;
  return failure->lead + std::string(failure->reason) + "：" + failure->path;
}

}  // namespace mml
