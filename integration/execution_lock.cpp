// Execution lock.
#include "integration/execution_lock.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "integration/request_text.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "platform/folder_lock.h"
#include "platform/process.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kUnreadableLockMaxAgeNs = 21600LL * 1000000000LL;  // six hours

// A lock file is about 150 bytes; anything far larger was not written here.
constexpr std::size_t kMaxLockFileBytes = 64 * 1024;
// Linux never hands out a process id above this (PID_MAX_LIMIT).
constexpr std::int64_t kMaxProcessId = 4194304;

// The lock's text; empty for anything that is no small regular file. A FIFO
// planted in the lock's place must not block the request that reads it.
std::string read_lock_text(const fs::path& path) {
  std::string text;
  if (platform::read_small_regular_file(path, kMaxLockFileBytes, text) != platform::SmallFileRead::kRead) return {};
  return text;
}

// The holder's process id when the lock names one: an integer from 1 to the
// largest process id. true, 1.5, "42", 0 or -3 name no process (true once
// read as 1, init, which never ends, so such a lock never expired).
std::optional<std::int64_t> holder_pid(const Json& document) {
  const Json& pid = document["pid"];
  if (pid.type != Json::Type::Int || pid.int_value < 1 || pid.int_value > kMaxProcessId) return std::nullopt;
  return pid.int_value;
}

bool is_stale(std::int64_t pid) {
  if (pid == platform::current_process_id()) return false;
  return !platform::is_process_alive(pid);
}

}  // namespace

fs::path integration_app_folder() {
  const auto base = platform::local_app_data_folder();
  if (!base) return {};
  return *base / "Tabrix";
}

Json read_skill_lock_document(const fs::path& lock_path) {
  const std::string text = read_lock_text(lock_path);
  try {
    Json parsed = Json::parse(text);
    if (parsed.is_object()) return parsed;
  } catch (const std::exception&) {
    // Not JSON: read below as the two-line form of a lock file.
  }
  const std::size_t first_end = text.find('\n');
  const std::string line1 = text.substr(0, first_end);
  std::string line2;
  if (first_end != std::string::npos) {
    const std::size_t second_end = text.find('\n', first_end + 1);
    line2 = text.substr(first_end + 1, second_end == std::string::npos ? std::string::npos : second_end - first_end - 1);
  }
  const std::string number = trim_ascii_whitespace(line1);
  if (number.empty()) return Json::object();
  errno = 0;
  char* end = nullptr;
  const long long pid = std::strtoll(number.c_str(), &end, 10);
  // The whole line is the number: "1.5" or "7 x" name no process.
  if (end == number.c_str() || *end != '\0' || errno == ERANGE) return Json::object();
  // strtoll accepts leading blanks, which trimming already removed; a sign
  // must be followed by a digit.
  Json document = Json::object();
  document.set("pid", static_cast<std::int64_t>(pid));
  document.set("started_at_utc", line2);
  return document;
}

SkillExecutionLock::SkillExecutionLock(const std::string& request_id_text, const std::string& action_text)
    : request_id(cut_utf8(request_id_text, 160)), action(cut_utf8(action_text, 32)) {
  const fs::path folder = integration_app_folder();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    path = folder / "ai_skill_execution.lock";
  }
}

void SkillExecutionLock::acquire() {
  if (path.empty()) throw SkillBusyError(Json::object());
  // Held over the stale check, the removal and the creation, so that two
  // requests judging the same dead holder do not both take the lock.
  platform::FolderLock guard(path.parent_path());
  std::error_code ec;
  bool judged = false;
  if (fs::exists(fs::symlink_status(path, ec))) {
    // A lock without a usable holder is unreadable, and expires by age.
    const Json document = read_skill_lock_document(path);
    if (const auto pid = holder_pid(document)) {
      judged = true;
      if (is_stale(*pid)) fs::remove(path, ec);
    }
  }
  if (!judged && fs::exists(fs::symlink_status(path, ec))) {
    const auto written = platform::last_write_time_ns(path);
    const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    if (written && now_ns - *written > kUnreadableLockMaxAgeNs) fs::remove(path, ec);
  }
  platform::FileHandle file = platform::FileHandle::create_exclusive(path);
  if (!file.valid()) throw SkillBusyError(read_skill_lock_document(path));
  Json document = Json::object();
  document.set("action", action);
  document.set("pid", static_cast<std::int64_t>(platform::current_process_id()));
  document.set("request_id", request_id);
  document.set("started_at_utc", now_utc_iso8601());
  const std::string text = document.dump();
  file.write_all(text.data(), text.size());
  file.close();
  held = true;
}

void SkillExecutionLock::release() {
  if (!held) return;
  std::error_code ec;
  fs::remove(path, ec);
  held = false;
}

}  // namespace mml
