// Execution lock.
#include "integration/execution_lock.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "conversion/output_naming.h"
#include "foundation/file_errors.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "integration/atomic_write.h"
#include "integration/job_failure.h"
#include "integration/job_stop.h"
#include "integration/request_text.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "platform/folder_lock.h"
#include "platform/process.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

constexpr double kUnreadableLockMaxAgeSeconds = 21600;  // six hours

// A lock file is about 150 bytes; anything far larger was not written here.
constexpr std::size_t kMaxLockFileBytes = 64 * 1024;
// Linux never hands out a process id above this (PID_MAX_LIMIT).
constexpr std::int64_t kMaxProcessId = 4194304;

// Others hold the lock folder's flock for a few milliseconds at a time.
constexpr std::chrono::milliseconds kFolderLockLimit{5000};

// The lock's text; empty for anything that is no small regular file. A FIFO
// planted in the lock's place must not block the request that reads it.
std::string read_lock_text(const fs::path& path) {
  std::string text;
  if (platform::read_small_regular_file(path, kMaxLockFileBytes, text) != platform::SmallFileRead::kRead) return {};
  return text;
}

// What the lock tells of its holder, where no hold proves it (a lock of an
// earlier version). The holder is its "pid": an integer as it is, a
// fraction cut toward zero, false and every other kind (null, a string, none
// at all) as 0, which names no process. true would be read as 1, init,
// which never ends, so such a lock would never expire: it names no process
// either. A lock without a document (none at all, a link that leads nowhere,
// an empty folder) is its holder's for six hours after the entry itself was
// written, not whatever a link leads to.
//
// A process id is given again once its process has ended: after a crash and
// a reboot the id may name init, another user's program or a later run of
// this one, and the lock would stay busy for good. So a live process holds
// the lock only while it is a channel job (its command line carries the
// request option; the program's file name does not matter, so a copy under
// another name or a second install holds it too) and started no later than
// the lock's "started_at_utc". This process is judged the same way: where
// ids are handed out alike on every start (a container), a lock left by an
// earlier run may name this very process, which started after it.
platform::RecordWriter lock_holder(const fs::path& path, const Json& document) {
  platform::RecordWriter holder;
  holder.aged_entry = path;
  holder.unknown_seconds = kUnreadableLockMaxAgeSeconds;
  if (document.as_object().empty()) return holder;
  const Json& member = document["pid"];
  std::int64_t pid = 0;
  if (member.type == Json::Type::Int || member.type == Json::Type::Double) pid = member.as_int64();
  holder.pid = pid >= 1 && pid <= kMaxProcessId ? pid : 0;
  holder.recorded_at = parse_iso8601(document.get_string("started_at_utc", ""));
  holder.mark.argument = kIntegrationRequestOption;
  holder.mark.by_program_name = false;
  return holder;
}

// Removes the lock at path when its holder is gone or, unjudgeable, it is
// old. A link is removed itself, never what it leads to. A folder with
// content can neither be judged nor removed: no lock can ever be taken while
// it stands, which "busy" would hide.
void remove_stale_lock(const fs::path& path) {
  std::error_code ec;
  const fs::file_status entry = fs::symlink_status(path, ec);
  if (!fs::exists(entry)) return;
  if (fs::is_directory(entry) && !fs::is_empty(path, ec)) {
    throw SkillJobFailed("执行锁的位置被一个非空文件夹占用，无法取得执行锁，请移走该文件夹：" + path_text_for_display(path));
  }
  if (!platform::is_record_writer_alive(path, lock_holder(path, read_skill_lock_document(path)))) fs::remove(path, ec);
}

// Removes the temporaries of the lock left by requests killed between
// writing one and giving it the lock's name. Called under the folder's
// flock, which every writer of the lock holds from its temporary's creation
// to its move (and every version of the program held it while it wrote the
// lock): none is being made now, so each one there is dead, whatever hold,
// process or age it shows (a writer killed before it wrote its document
// leaves an empty one that names no process).
void remove_dead_lock_temporaries(const fs::path& path) {
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    if (!is_temporary_name_of(path, entry.filename().native())) continue;
    std::error_code status_ec;
    if (fs::is_regular_file(it->symlink_status(status_ec))) fs::remove(entry, status_ec);
  }
}

}  // namespace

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
  const auto folder = platform::local_app_folder();
  if (!folder) {
    unavailable_ =
        "cannot take the execution lock: no application-data folder is known (LOCALAPPDATA, XDG_DATA_HOME, HOME)";
    return;
  }
  // Private: the lock, the error log and the usage queue live here.
  std::error_code ec;
  if (!platform::create_private_folders(*folder, ec)) {
    unavailable_ = file_error_text("cannot create folder", *folder, ec.message());
  }
  path = *folder / "ai_skill_execution.lock";
}

void SkillExecutionLock::acquire() {
  // No task runs where no lock can be placed: busy would have the bridge
  // wait for ever.
  if (!unavailable_.empty()) throw SkillJobFailed(unavailable_);
  // Held over the stale check, the removal and the creation, so that two
  // requests judging the same dead holder do not both take the lock. Any
  // process of the user can hold it as long as it likes: past the limit,
  // the request is answered as busy instead of waiting for ever.
  platform::FolderLock guard(path.parent_path(), kFolderLockLimit);
  throw_if_job_stopped();
  // Only another holder makes the request busy: a folder that takes no lock
  // (no lock service on a network home) would keep it busy for ever.
  if (guard.error() != 0) {
    throw SkillJobFailed(file_error_text("cannot lock folder", path.parent_path(), guard.error()));
  }
  if (!guard.locked()) throw SkillBusyError(read_skill_lock_document(path));
  remove_stale_lock(path);
  remove_dead_lock_temporaries(path);
  Json document = Json::object();
  document.set("action", action);
  document.set("pid", static_cast<std::int64_t>(platform::current_process_id()));
  document.set("request_id", request_id);
  document.set("started_at_utc", now_utc_iso8601());
  // The document is whole before the lock has its name, so a request that
  // loses the race always reads the winner's. Only the name taken is busy;
  // a folder that takes no file or a full disk fails with its reason.
  std::string text = document.dump();
  bool placed = false;
  try {
    // Held from before it has its name to after it is removed: other
    // requests tell a live job by that hold, under any name, pid namespace
    // or launcher.
    placed = place_document(path, text, DocumentPlace::kOnlyNew, &hold_);
  } catch (const std::exception& e) {
    std::throw_with_nested(SkillJobFailed(error_text(e)));
  }
  if (!placed) throw SkillBusyError(read_skill_lock_document(path));
  held = true;
  // Still under the folder's flock: what stands at the name is the file
  // just placed.
  written_ = std::move(text);
  written_file_ = platform::file_identity(path);
}

// Another request may have judged this job's lock stale (its pid hidden or
// misread, a clock set back) and put its own in its place; deleting that
// would let a third job start beside the second. So the lock goes only
// while the name still holds the very file this job placed, with the bytes
// it wrote. The check and the removal happen under the folder's flock, which
// every acquire holds from its stale check to its creation, so no lock can
// take the name between them. Where that flock cannot be had (held past the
// limit, or a stop asked for already and the flock busy), or the file cannot
// be read or matched, the file stays; its hold is let go all the same, the
// job being over, so the next acquire finds its holder gone and removes it.
void SkillExecutionLock::release() {
  if (!held) return;
  held = false;
  remove_own_lock_file();
  // Only once the file is gone: a lock file left in place (the folder's
  // flock not had) is then judged stale by the next request.
  hold_.release();
}

void SkillExecutionLock::remove_own_lock_file() {
  const platform::FolderLock guard(path.parent_path(), kFolderLockLimit);
  if (!guard.locked() || !written_file_) return;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
  const std::optional<platform::FileIdentity> standing = platform::file_identity(path);
  if (!standing || !standing->same_file(*written_file_) || read_lock_text(path) != written_) return;
  fs::remove(path, ec);
}

}  // namespace mml
