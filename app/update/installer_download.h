// Downloading, verifying and starting a newer installer.
//
// The installer lands in the folder "TabrixUpdate" of the temporary folder,
// which is shared by every user here: the folder is used only when it is a
// real folder of the user's own, closed to group and others. The body is
// written under a fresh name, checked against the status's SHA-256 digest and
// only then renamed to "Tabrix_Setup[_V<version>].exe". The body goes to disk
// as it arrives, hashed on the way, so memory stays flat whatever its size. A
// file without a matching digest is deleted and never started.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app/tasks/event_channel.h"
#include "foundation/json.h"

namespace mml::app {

// What the download thread takes by value. `post` hands its one final event
// to the GUI thread (UpdateDownloadDone with the installer's path, or
// UpdateDownloadError with the message); it may be called on the thread
// and must stay callable after the window is gone.
struct UpdateDownloadJob {
  std::function<void(UiEventPost event)> post;
  std::string download_url;
  std::string sha256;
  std::string version;
  // The whole download, from the request to the last byte, ends within this
  // time; a server that sends a trickle fails it like any other network fault.
  int deadline_seconds = 300;
};

// The job for an update status: its trimmed "download_url", "sha256" and
// "version"; a URL starting with "/" is taken from the server origin of
// client_base_url.
UpdateDownloadJob update_download_job(const Json& status, const std::string& client_base_url);

// The version goes into the file name only when it is 1 to 64 ASCII letters,
// digits, '.', '-' or '_'.
bool is_safe_installer_version(const std::string& version);
// "Tabrix_Setup" + "_V" + version (when safe and not empty) + ".exe".
std::string installer_file_name(const std::string& version);

// Downloads, writes, verifies and names the installer; returns its path.
// Failures throw with the user's text: NetworkError (the HTTP client's text,
// or "服务器返回异常（HTTP n）。"), std::filesystem::filesystem_error for the
// temporary folder, LocalStateError "安装包写入本地磁盘失败。" or
// "安装包校验失败（SHA256 不一致），已删除损坏文件。".
std::filesystem::path download_installer(const UpdateDownloadJob& job);

// The thread body: download_installer, then exactly one post.
void run_update_download(UpdateDownloadJob job);
// Starts run_update_download on a detached thread; std::system_error when
// the thread cannot start.
void start_update_download_thread(UpdateDownloadJob job);

// Starts the verified installer itself, detached and without a shell. False
// when it cannot be started (not a program, a noexec mount).
bool start_installer(const std::string& path);

// Texts of the download's dialogs and log lines.
std::string update_download_title();
std::string update_download_busy_text(const std::string& version);
std::string update_download_done_log_line(const std::string& path);
std::string update_download_error_log_line(const std::string& message);
std::string update_download_error_dialog_text(const std::string& message);

}  // namespace mml::app
