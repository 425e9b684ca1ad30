// Integration entry.
#include "integration/integration_entry.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "engine/stop_check.h"
#include "foundation/crypto.h"
#include "foundation/json.h"
#include "foundation/time_helpers.h"
#include "integration/atomic_write.h"
#include "integration/execution_lock.h"
#include "integration/job_failure.h"
#include "integration/job_paths.h"
#include "integration/job_stop.h"
#include "integration/request_text.h"
#include "integration/response.h"
#include "integration/skill_request.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "platform/folder_lock.h"
#include "platform/stop_signals.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

const char* const kTooLarge = "本地集成请求超过安全上限。";

// The error log holds at most this much; past it the log is turned over
// and the one before kept.
constexpr std::int64_t kMaxErrorLogBytes = 1024 * 1024;
// A value of an entry (the text between ": " separators: a path, a
// reason) longer than this keeps its start and its length; the whole
// details text is cut the same way at the second figure.
constexpr std::size_t kMaxLoggedValueBytes = 1024;
constexpr std::size_t kMaxLoggedTextBytes = 16 * 1024;
// Others hold the logs folder's lock only while they turn the log over.
constexpr std::chrono::milliseconds kErrorLogLockLimit{2000};

// The start of text followed by the length of what it was cut from.
std::string cut_with_length(const std::string& text, std::size_t max_bytes, std::size_t length) {
  return cut_utf8(text, max_bytes) + "…[" + std::to_string(length) + " bytes]";
}

// "mml::JsonError" rather than the mangled "N3mml9JsonErrorE".
std::string type_name_of(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

Json temp_folder_refusal() {
  return make_integration_response(
      false, "portable_sfx_integration_unsupported", "绿色免安装 SFX 不支持 Skill/MCP 的 AI 调用。",
      make_workflow_block("integration_blocked", "stop_and_inform_user",
                          "绿色免安装 SFX 仅支持人工双击使用，不支持 Skill/MCP。需要 AI 解析时，请安装正式安装版，或下载 "
                          "Windows x64 独立包并解压后使用。",
                          Json::array(), true, false));
}

Json busy_answer(const SkillBusyError& e) {
  Json active = Json::object();
  for (const char* key : {"request_id", "action", "started_at_utc"}) {
    if (e.detail.contains(key)) active.set(key, e.detail[key]);
  }
  Json data = Json::object();
  data.set("active_job", std::move(active));
  return make_integration_response(false, "skill_busy", "Tabrix已有一个AI任务正在运行，请等待该任务结束后再试。", data);
}

Json execution_error_answer(const std::exception& e) {
  const std::string error_id = uuid4_hex();
  append_skill_error_log(error_id, type_name_of(e) + ": " + e.what());
  Json data = Json::object();
  data.set("error_id", error_id);
  return make_integration_response(false, "integration_execution_error", "本地调用执行失败，详细信息已写入本机安全日志。",
                                   data);
}

// A job failure the user has to know about: the same code, error id and log
// entry (of the error underneath), with the reason in the message. A stopped
// job says so the same way.
Json job_failure_answer(const std::exception& e) {
  std::string detail = type_name_of(e) + ": " + e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    detail = type_name_of(cause) + ": " + cause.what();
  } catch (...) {
    // A cause that is no std::exception has no text: the log keeps the
    // failure's own.
  }
  const std::string error_id = uuid4_hex();
  append_skill_error_log(error_id, detail);
  Json data = Json::object();
  data.set("error_id", error_id);
  return make_integration_response(false, "integration_execution_error", e.what(), data);
}

fs::path older_log_path(const fs::path& log_path) {
  fs::path older = log_path;
  older += ".1";
  return older;
}

// Long values (a path of megabytes that a request brought into a message)
// keep their start and their length, value by value, so that the reason
// after a long path stays; the whole text is bounded too.
std::string bounded_log_text(const std::string& text) {
  std::string bounded;
  std::size_t start = 0;
  while (bounded.size() <= kMaxLoggedTextBytes) {
    const std::size_t separator = text.find(": ", start);
    const std::string value =
        text.substr(start, separator == std::string::npos ? std::string::npos : separator - start);
    bounded += value.size() > kMaxLoggedValueBytes ? cut_with_length(value, kMaxLoggedValueBytes, value.size()) : value;
    if (separator == std::string::npos) {
      return bounded.size() > kMaxLoggedTextBytes ? cut_with_length(bounded, kMaxLoggedTextBytes, text.size())
                                                  : bounded;
    }
    bounded += ": ";
    start = separator + 2;
  }
  return cut_with_length(bounded, kMaxLoggedTextBytes, text.size());
}

// The log for appending; -1 when it cannot be opened or is no regular file
// of its own. A link in its place is never followed, a file with another
// name too (a hard link to a file of the user's) is never appended to, and
// a FIFO there (whose open would wait for a reader) fails at once.
int open_error_log(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  struct stat status {};
  if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink > 1)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool grown_past(int fd, std::int64_t bytes) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && static_cast<std::int64_t>(status.st_size) > bytes;
}

// The log in its place becomes the older log (replacing the one before), so
// the newest entries, between one and two logs' worth, are kept. Other
// processes may append at the same time: one that still has the log open
// appends to the older log, which keeps its entry. Turning over happens
// under the logs folder's lock and only while the log is still too large,
// so two processes that both found it so turn it over once.
void rotate_error_log(const fs::path& path, std::int64_t entry_bytes) {
  platform::FolderLock guard(path.parent_path(), kErrorLogLockLimit);
  if (!guard.locked()) return;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  if (static_cast<std::int64_t>(status.st_size) + entry_bytes <= kMaxErrorLogBytes) return;
  [[maybe_unused]] const int renamed = ::rename(path.c_str(), older_log_path(path).c_str());
}

}  // namespace

fs::path skill_error_log_path() {
  const auto logs = platform::app_log_folder();
  return logs ? *logs / "skill_errors.log" : fs::path();
}

void append_skill_error_log(const std::string& head, const std::string& details) {
  try {
    const fs::path path = skill_error_log_path();
    if (path.empty()) return;
    if (!platform::create_private_folders(path.parent_path())) return;
    std::string body = details;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ' || body.back() == '\t')) {
      body.pop_back();
    }
    const std::string entry = "[" + now_utc_iso8601() + "] " + head + "\n" + bounded_log_text(body) + "\n\n";
    // One append write per entry, so entries of two processes never mix.
    int fd = open_error_log(path);
    if (fd >= 0 && grown_past(fd, kMaxErrorLogBytes - static_cast<std::int64_t>(entry.size()))) {
      ::close(fd);
      rotate_error_log(path, static_cast<std::int64_t>(entry.size()));
      fd = open_error_log(path);
      // A log nobody could turn over takes no more than twice its size.
      if (fd >= 0 && grown_past(fd, 2 * kMaxErrorLogBytes - static_cast<std::int64_t>(entry.size()))) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, entry.data(), entry.size());
    ::close(fd);
  } catch (const std::exception&) {
    // The log is the last resort of error reporting and has none of its own:
    // the answer still carries the error id.
  }
}

const char* integration_protocol_version() { return kIntegrationProtocolVersion; }

bool is_running_from_temp_directory() {
  std::error_code ec;
  const fs::path exe = platform::executable_path();
  if (exe.empty()) return false;
  const fs::path exe_canonical = fs::weakly_canonical(exe, ec);
  if (ec || exe_canonical.empty()) return false;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) return false;
  const fs::path temp_canonical = fs::weakly_canonical(temp, ec);
  if (ec || temp_canonical.empty()) return false;
  auto e = exe_canonical.begin();
  for (const fs::path& element : temp_canonical) {
    if (element.empty()) continue;  // the empty last element of a trailing "/"
    while (e != exe_canonical.end() && e->empty()) ++e;
    if (e == exe_canonical.end() || e->native() != element.native()) return false;
    ++e;
  }
  return true;
}

std::string read_integration_request_file(const fs::path& request_path) {
  platform::FileHandle file = platform::FileHandle::open_for_reading(request_path);
  if (!file.valid()) throw BridgePermissionError(kTooLarge);
  // Read, never trust a size: /proc files report 0 and a file may grow.
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= kMaxIntegrationRequestBytes) {
    const std::size_t room = kMaxIntegrationRequestBytes + 1 - bytes.size();
    const std::int64_t n = file.read(buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n < 0) throw BridgePermissionError(kTooLarge);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  throw BridgePermissionError(kTooLarge);
}

int run_integration_request(const fs::path& request_path, const fs::path& response_path) {
  // From the start: a stop that arrives during the checks, before a parse
  // takes its lock, or during an action that takes none, still ends with an
  // answer, and a file-size limit fails a write instead of the process. To
  // the process's end: a bridge reads the exit code beside the answer, so a
  // signal after the answer is written must not change it.
  platform::handle_stop_signals();
  Json response;
  try {
    refuse_response_on_program_files(response_path);
    if (is_running_from_temp_directory()) {
      response = temp_folder_refusal();
      write_json_atomically(response_path, response);
      return 2;
    }
    const std::string text = read_integration_request_file(request_path);
    const Json request = Json::parse(text);
    if (!request.is_object()) throw std::invalid_argument("本地集成请求必须是 JSON 对象。");
    const Json as_written = Json::parse(text, Json::UnpairedSurrogates::kept);
    response = execute_skill_request(request, response_path, &as_written);
  } catch (const ResponsePathClash&) {
    return 2;  // the answer would have replaced an input or a job's file: nothing is written
  } catch (const SkillBusyError& e) {
    response = busy_answer(e);
  } catch (const SkillJobFailed& e) {
    response = job_failure_answer(e);
  } catch (const Stopped& e) {
    response = job_failure_answer(e);
  } catch (const BridgePermissionError& e) {
    response = make_integration_response(false, "integration_request_too_large", e.what(), Json::object());
  } catch (const std::exception& e) {
    response = execution_error_answer(e);
  }
  try {
    write_json_atomically(response_path, response);
  } catch (const std::exception&) {
    return 2;  // no response reached the bridge: never report success
  }
  return response["ok"].as_bool() ? 0 : 2;
}

}  // namespace mml
