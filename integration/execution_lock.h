// One AI task at a time per user: the execution lock file that a parse job
// holds for its whole run (a kernel lock on the file proves the job alive,
// platform/process.h), with the removal of locks left by ended jobs and, for
// locks of earlier versions, of those whose process id now names a process
// that is no channel job, or one that started after the lock was taken.
//
// The lock lives at <local application data>/Tabrix/ai_skill_execution.lock,
// never in the current folder, so bridges started from different folders
// still exclude each other. It is created exclusively, whole, like every
// document of the channel (no link followed, mode 0600, made 0500 once
// held: the mark that its holder proves itself by the hold). Judging an existing
// lock stale, removing it and creating the new one happen under an flock on
// the lock's (private, 0700) folder: two requests that find the same dead
// holder cannot both take the lock; the temporary files of requests killed
// while they wrote the lock go then too, once judged dead like a lock. A
// job's own removal of its lock happens
// under the same flock, and only while the lock is still its own. That flock
// is waited for a few seconds at most, and not at all after a stop signal;
// past that the request is answered as busy.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/json.h"
#include "platform/file_io.h"
#include "platform/process.h"

namespace mml {

// Another live task holds the lock; detail is its lock document as read.
class SkillBusyError : public std::runtime_error {
 public:
  explicit SkillBusyError(Json document) : std::runtime_error("skill_busy"), detail(std::move(document)) {}
  Json detail;
};

// The lock document at path: the JSON object, else the two-line form
// {"pid", "started_at_utc"}, else an empty object. Never throws.
Json read_skill_lock_document(const std::filesystem::path& lock_path);

class SkillExecutionLock {
 public:
  SkillExecutionLock(const std::string& request_id, const std::string& action);
  SkillExecutionLock(const SkillExecutionLock&) = delete;
  SkillExecutionLock& operator=(const SkillExecutionLock&) = delete;

  // Removes a stale lock, then takes the lock. Throws SkillBusyError while
  // another task holds it (or its folder's flock is held past the limit),
  // SkillJobFailed with the first failed step's reason when no lock can be
  // placed (no application-data folder, a folder that cannot be made or
  // takes no file).
  void acquire();
  // Removes the lock file when held and it is still this lock's own: the
  // file it placed, with the document it wrote. The owner calls it on every
  // way out.
  void release();

  std::filesystem::path path;
  bool held = false;
  std::string request_id;  // at most 160 bytes, cut between characters
  std::string action;      // at most 32 bytes

 private:
  void remove_own_lock_file();

  std::string unavailable_;  // why no lock can be placed; empty when one can
  std::string written_;
  std::optional<platform::FileIdentity> written_file_;
  platform::RecordHold hold_;
};

}  // namespace mml
