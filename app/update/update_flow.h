// The software-update flow's decisions, apart from the window that shows
// them: what the start-up sync hands to the GUI thread, whether the update
// notice shows and what it says, whether the prompt is due and with which
// message, what each answer to the prompt leads to per install kind, the
// task gate's warning, and the snooze.
//
// Members of the update status are read by two rules: a flag counts as set
// when it is a boolean true or a non-zero integer; a text is get_string with
// an empty fallback (a boolean as "True"/"False", an integer in decimal),
// trimmed of blanks, tabs, CR and LF.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/tasks/event_channel.h"
#include "app/update/install_kind.h"
#include "foundation/json.h"

namespace mml {
class CloudClient;
}

namespace mml::app {

bool update_flag(const Json& status, const std::string& key);
std::string update_text(const Json& status, const std::string& key);

// The update status of the running copy (version and executable digest).
Json check_software_update(CloudClient& cloud);

// The start-up sync: metadata sync (10 s), update status and the notice-bar
// configuration from the local state, as the "startup_sync_done" payload
// (its cloud_config {"marquee", "software_update"}). Never throws: a failed
// sync leaves its text in sync_error and the stored values are used.
StartupSyncResult startup_sync_result(CloudClient& cloud);

// Runs startup_sync_result on a detached thread that shares the client and
// hands the payload to `post` (the "startup_sync_done" event), which must
// stay callable after the window is gone. std::system_error when the thread
// cannot start.
void start_startup_sync_thread(std::shared_ptr<CloudClient> cloud, std::function<void(StartupSyncResult)> post);

// What the update notice shows for a status.
struct UpdateNotice {
  Json status = Json::object();  // the status when it is an object, else an empty object
  bool force = false;    // "force_update"
  bool pending = false;  // a non-empty version that is required
  std::string text;      // "软件需更新，新版本号：" + version, when pending
  std::string page_url;  // the download page, when pending, else empty
};
UpdateNotice update_notice_for(const Json& status);

// The task gate's warning while an update is mandatory.
std::string update_gate_warning(const Json& update_status);

// A due prompt: its message and whether the update is forced.
struct UpdatePrompt {
  std::string message;
  bool force = false;
};
// The given status when it is an object with members, else the stored one.
// Nothing when a prompt was shown already in this run or none is required;
// otherwise prompt_shown is set before anything is shown.
std::optional<UpdatePrompt> due_update_prompt(const Json& given, const Json& stored, bool& prompt_shown);

// The update state of one run, as the notice, the gate and the prompt see
// it. GUI thread only.
class UpdateFlowState {
 public:
  // Stores the status (an empty object when it is none), the force flag and
  // the page of a pending update; returns what the notice shows.
  const UpdateNotice& show_update_notice(const Json& status);
  // The warning that refuses a scan or an export while the update is
  // mandatory; nothing when tasks may start.
  std::optional<std::string> gate_refusal() const;
  // The prompt due for a status (the stored one when it has no members), at
  // most once per run.
  std::optional<UpdatePrompt> due_prompt(const Json& status);

  const Json& update_status() const { return notice_.status; }
  const std::string& update_page_url() const { return notice_.page_url; }
  bool force_update_required() const { return notice_.force; }
  bool update_popup_shown() const { return popup_shown_; }

 private:
  UpdateNotice notice_;
  bool popup_shown_ = false;
};

// What follows the prompt. A prompt closed without a choice (close button,
// Esc) counts as no upgrade.
enum class UpdateStep {
  Download,      // installed copy with a download address
  WarnThenPage,  // portable or standalone copy: the warning, then the page
  Page,          // installed copy without a download address: the page
  Quit,          // forced update refused: hide the window and exit
  Snooze,        // remind later: snooze, refresh the notice, log
};
UpdateStep update_step_for(bool update_now, bool force, InstallKind install_kind, const std::string& download_url);

// The warning a portable or standalone copy gets before the page.
std::string install_kind_warning(InstallKind install_kind);

// Remind later: the snooze is stored; the notice is refreshed from a fresh
// status and the log line names the snooze's end. Local-state failures throw.
struct SnoozeOutcome {
  Json fresh_status;
  std::string log_line;
};
SnoozeOutcome remind_later(CloudClient& cloud);

}  // namespace mml::app
