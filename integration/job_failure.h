// Why a job ended, when its user has to know. Steps on every floor raise it
// (expanding a home folder, taking the lock, the parse itself), so it stands
// at the bottom; the entry answers with its text.
#pragma once

#include <stdexcept>
#include <string>

namespace mml {

// A job that failed for a reason its user has to know (a file and the
// system's reason, a refused path, a stop signal). Thrown nested around the
// original error where there is one, which the error log records; the
// answer's message is what() of this one.
class SkillJobFailed : public std::runtime_error {
 public:
  explicit SkillJobFailed(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace mml
