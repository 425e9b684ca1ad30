// Installer download into a private folder, digest check, start.
#include "app/update/installer_download.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <thread>
#include <utility>

#include "cloud/cloud_constants.h"
#include "cloud/cloud_errors.h"
#include "cloud/http_client.h"
#include "cloud/server_address.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/text_helpers.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"

namespace mml::app {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxInstallerBytes = 536870912;  // 512 MiB
constexpr std::size_t kMaxVersionNameLength = 64;
constexpr const char* kWriteFailed = "安装包写入本地磁盘失败。";
constexpr const char* kDigestFailed = "安装包校验失败（SHA256 不一致），已删除损坏文件。";

// An open folder descriptor, closed on every road.
class FolderHandle {
 public:
  explicit FolderHandle(int fd) : fd_(fd) {}
  ~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The download folder, created private to the user, and refused unless it
// is a real folder of the user's own that nobody else may enter: in a shared
// temporary folder another user could otherwise place a link or a folder of
// theirs there and swap the installer before it starts. The descriptor is
// checked to be that very folder, so later steps work relative to it.
int open_private_download_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw LocalStateError(kWriteFailed);
  struct stat named {};
  if (::lstat(folder.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) || named.st_uid != ::geteuid() ||
      (named.st_mode & 077) != 0) {
    throw LocalStateError(kWriteFailed);
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw LocalStateError(kWriteFailed);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    ::close(fd);
    throw LocalStateError(kWriteFailed);
  }
  return fd;
}

// The fresh file the body streams into: created exclusively in the checked
// folder, closed on every road, and removed unless it was renamed into place.
class PartFile {
 public:
  PartFile(int folder_fd, std::string name) : folder_fd_(folder_fd), name_(std::move(name)) {
    fd_ = ::openat(folder_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd_ < 0) throw LocalStateError(kWriteFailed);
  }
  ~PartFile() {
    close();
    if (!kept_) ::unlinkat(folder_fd_, name_.c_str(), 0);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool write(const char* data, std::size_t size) { return fd_ >= 0 && platform::write_all_to_descriptor(fd_, data, size); }
  // False when the last writes could not be flushed.
  bool close() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }
  bool rename_to(const std::string& name) {
    kept_ = close() && ::renameat(folder_fd_, name_.c_str(), folder_fd_, name.c_str()) == 0;
    return kept_;
  }

 private:
  int folder_fd_;
  std::string name_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

UpdateDownloadJob update_download_job(const Json& status, const std::string& client_base_url) {
  UpdateDownloadJob job;
  job.download_url = trim_space_tab_newline(status.get_string("download_url", ""));
  if (!job.download_url.empty() && job.download_url[0] == '/') {
    job.download_url = normalize_server_base_url(client_base_url) + job.download_url;
  }
  job.sha256 = trim_space_tab_newline(status.get_string("sha256", ""));
  job.version = trim_space_tab_newline(status.get_string("version", ""));
  return job;
}

bool is_safe_installer_version(const std::string& version) {
  if (version.empty() || version.size() > kMaxVersionNameLength) return false;
  for (const char c : version) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string installer_file_name(const std::string& version) {
  // The server's text must not turn the name into a path ("../x").
  return std::string("Tabrix_Setup") + (is_safe_installer_version(version) ? "_V" + version : "") + ".exe";
}

fs::path download_installer(const UpdateDownloadJob& job) {
  const std::string name = installer_file_name(job.version);
  const fs::path folder = platform::update_download_folder();
  const FolderHandle dir(open_private_download_folder(folder));
  PartFile part(dir.fd(), "." + name + "." + uuid4_hex() + ".part");

  Sha256Hasher digest;
  std::size_t received = 0;
  bool write_failed = false;
  WebResponse response;
  try {
    response = web_download(job.download_url, job.deadline_seconds, job.deadline_seconds, kMaxInstallerBytes,
                            [&](const char* data, std::size_t size) {
                              if (!part.write(data, size)) {
                                write_failed = true;
                                return false;
                              }
                              digest.update(data, size);
                              received += size;
                              return true;
                            });
  } catch (const NetworkError&) {
    // The transfer stopped because the disk refused the bytes, not the network.
    if (write_failed) throw LocalStateError(kWriteFailed);
    throw;
  }
  if (response.status != 200 || received == 0) {
    throw NetworkError("服务器返回异常（HTTP " + std::to_string(response.status) + "）。");
  }
  if (!part.close()) throw LocalStateError(kWriteFailed);
  // Without a digest nothing vouches for the file: it is never started. A
  // body past the size cap cannot be the installer the digest names.
  if (job.sha256.empty() || response.truncated || digest.finish_hex() != job.sha256) {
    throw LocalStateError(kDigestFailed);
  }
  if (!part.rename_to(name)) throw LocalStateError(kWriteFailed);
  return folder / name;
}

void run_update_download(UpdateDownloadJob job) {
  UiEventPost result = [&job] {
    try {
      return UiEventPost::of<UiEventType::UpdateDownloadDone>(path_to_utf8(download_installer(job)));
    } catch (const std::exception& e) {
      return UiEventPost::of<UiEventType::UpdateDownloadError>(error_text(e));
    }
  }();
  if (job.post) job.post(std::move(result));
}

void start_update_download_thread(UpdateDownloadJob job) { std::thread(run_update_download, std::move(job)).detach(); }

bool start_installer(const std::string& path) {
  return QProcess::startDetached(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())), QStringList());
}

std::string update_download_title() { return std::string(kProductName) + " - 自动更新"; }

std::string update_download_busy_text(const std::string& version) {
  return "正在从服务器下载最新版本" + (version.empty() ? std::string() : " v" + version) +
         " 安装包，请稍候...\n下载完成后将自动打开安装界面。";
}

std::string update_download_done_log_line(const std::string& path) {
  return "[更新] 最新安装包已下载：" + path + "，正在打开安装界面。";
}

std::string update_download_error_log_line(const std::string& message) { return "[更新] 自动下载失败：" + message; }

std::string update_download_error_dialog_text(const std::string& message) {
  return "自动下载最新安装包失败：" + message + "\n将改为打开下载页面，请手动下载安装。";
}

}  // namespace mml::app
