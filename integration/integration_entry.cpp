// Integration entry.
#include "integration/integration_entry.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "engine/stop_check.h"
#include "foundation/crypto.h"
#include "foundation/file_errors.h"
#include "foundation/json.h"
#include "integration/atomic_write.h"
#include "integration/execution_lock.h"
#include "integration/job_failure.h"
#include "integration/job_paths.h"
#include "integration/job_stop.h"
#include "integration/request_text.h"
#include "integration/response.h"
#include "integration/skill_error_log.h"
#include "integration/skill_request.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "platform/stop_signals.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

const char* const kTooLarge = "本地集成请求超过安全上限。";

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
  // A common file-system failure is said in Chinese; the log keeps the
  // system's English text.
  return make_integration_response(false, "integration_execution_error", chinese_failure_text(e.what()), data);
}

}  // namespace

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
