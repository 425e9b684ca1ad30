// Decisions of the software-update flow.
#include "app/update/update_flow.h"

#include <thread>
#include <utility>

#include "app/update/install_kind.h"
#include "cloud/cloud_client.h"
#include "foundation/file_errors.h"
#include "foundation/text_helpers.h"

namespace mml::app {
namespace {

// Turns an update status into what the user sees and may do. At start-up a worker thread gathers
// the status and posts it; UpdateFlowState then keeps the notice built from it, and both the task
// gate and the prompt read that stored notice. The prompt's answer goes through update_step_for,
// and a postponed update goes through remind_later, which fetches a new status for the notice.
constexpr int kStartupSyncTimeoutSeconds = 10;

}  // namespace

bool update_flag(const Json& status, const std::string& key) {
  const Json& v = status[key];
  if (v.type == Json::Type::Bool) return v.bool_value;
  // Other JSON types count as unset, so the string "true" or "1" does not switch a flag on.
  if (v.type == Json::Type::Int) return v.int_value != 0;
  return false;
}

std::string update_text(const Json& status, const std::string& key) {
  return trim_space_tab_newline(status.get_string(key, ""));
}

Json check_software_update(CloudClient& cloud) {
  return cloud.software_update_status(kCloudAppVersion, cloud.executable_sha256());
}

StartupSyncResult startup_sync_result(CloudClient& cloud) {
  std::string sync_error;
  // Each of the three steps has its own try block, so a failed sync still lets the status check
  // and the local state read run.
  try {
    cloud.sync_server_metadata(kStartupSyncTimeoutSeconds);
  } catch (const std::exception& e) {
    sync_error = error_text(e);
  }
  Json status = Json::object();
  try {
    status = check_software_update(cloud);
  } catch (const std::exception&) {
    status = Json::object();
  }
  Json marquee = Json::object();
  try {
    const Json state = cloud.load_local_state();
    if (state["marquee_data"].is_object()) marquee = state["marquee_data"];
  } catch (const std::exception&) {
    // Unreadable state shows no notices, as when the server sent none.
  }
  Json config = Json::object();
  config.set("marquee", marquee);
  config.set("software_update", status);
  return StartupSyncResult{status, std::move(config), std::move(sync_error)};
}

void start_startup_sync_thread(std::shared_ptr<CloudClient> cloud, std::function<void(StartupSyncResult)> post) {
  // The detached thread owns its share of the client and its own copy of the callback, so neither
  // depends on the caller's lifetime.
  std::thread([cloud = std::move(cloud), post = std::move(post)] {
    StartupSyncResult payload = startup_sync_result(*cloud);
    if (post) post(std::move(payload));
  }).detach();
}

UpdateNotice update_notice_for(const Json& status) {
  UpdateNotice n;
  n.status = status.is_object() ? status : Json::object();
  // Force is read independently of pending: a status with force_update but no version shows no
  // notice text, yet still closes the task gate.
  n.force = update_flag(n.status, "force_update");
  const std::string version = update_text(n.status, "version");
  n.pending = !version.empty() && update_flag(n.status, "update_required");
  if (n.pending) {
    n.text = "软件需更新，新版本号：" + version;
    n.page_url = software_download_page_url(n.status.get_string("download_page_url", ""));
  }
  return n;
}

std::string update_gate_warning(const Json& update_status) {
  std::string version = update_text(update_status, "version");
  if (version.empty()) version = "最新";
  return std::string("当前版本 v") + kCloudAppVersion + " 与云端最新版本 v" + version +
         " 不一致。\n请完成升级后重新打开软件。";
}

std::optional<UpdatePrompt> due_update_prompt(const Json& given, const Json& stored, bool& prompt_shown) {
  const Json& status = given.is_object() && !given.as_object().empty() ? given : stored;
  // A status that asks for no prompt leaves prompt_shown untouched, so a later one in the same run
  // can still raise it.
  if (prompt_shown || !update_flag(status, "popup_required")) return std::nullopt;
  prompt_shown = true;
  UpdatePrompt p;
  p.force = update_flag(status, "force_update");
  p.message = update_text(status, "update_message");
  if (p.message.empty()) {
    p.message = p.force ? "当前版本必须升级后才能继续使用。" : "当前已检测到新版本，可立即升级或稍后提醒。";
  }
  return p;
}

const UpdateNotice& UpdateFlowState::show_update_notice(const Json& status) {
  // The whole notice is replaced, so the force flag and page of an earlier status do not linger;
  // references handed out earlier now see the new values.
  notice_ = update_notice_for(status);
  return notice_;
}

std::optional<std::string> UpdateFlowState::gate_refusal() const {
  if (!notice_.force) return std::nullopt;
  return update_gate_warning(notice_.status);
}

std::optional<UpdatePrompt> UpdateFlowState::due_prompt(const Json& status) {
  return due_update_prompt(status, notice_.status, popup_shown_);
}

UpdateStep update_step_for(bool update_now, bool force, InstallKind install_kind, const std::string& download_url) {
  if (!update_now) return force ? UpdateStep::Quit : UpdateStep::Snooze;
  // The install kind outranks the address: a portable copy with a non-empty download_url still
  // gets WarnThenPage, because the installer cannot upgrade it.
  switch (install_kind) {
    case InstallKind::portable:
    case InstallKind::standalone:
      return UpdateStep::WarnThenPage;
    case InstallKind::installed:
      break;
  }
  return download_url.empty() ? UpdateStep::Page : UpdateStep::Download;
}

std::string install_kind_warning(InstallKind install_kind) {
  // Every kind other than portable gets the standalone wording, so call this only for the two
  // kinds that lead to WarnThenPage.
  const std::string k = install_kind == InstallKind::portable ? "绿色免安装版" : "独立包";
  return "当前运行的是" + k + "，不能使用安装包自动升级。\n请在下载页重新下载最新的" + k +
         "（下载页已标注各版本差异），替换现有文件即可。";
}

SnoozeOutcome remind_later(CloudClient& cloud) {
  // The snooze comes first; if it throws, no status is fetched and the caller gets no outcome.
  const Json snooze = cloud.snooze_update_prompt();
  SnoozeOutcome out;
  out.fresh_status = check_software_update(cloud);
  out.log_line = "[更新] 已稍后提醒，下次提示时间：" + snooze.get_string("snoozed_until", "");
  return out;
}

}  // namespace mml::app
