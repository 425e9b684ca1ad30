// Stopping a bridge's job from outside. Bridges that give up on a job send
// SIGTERM, SIGINT or SIGHUP; on the integration road these signals only note
// the request, and the job ends itself at its next check: the conversion's
// next progress report, or the step before publishing. The job then cleans
// up as after any failure and answers with an error.
#pragma once

#include <csignal>
#include <stdexcept>
#include <string>

namespace mml {

// The job ends because a stop signal arrived.
class SkillJobStopped : public std::runtime_error {
 public:
  explicit SkillJobStopped(const std::string& message) : std::runtime_error(message) {}
};

// While it lives, SIGTERM, SIGINT and SIGHUP only request the stop; the
// former actions come back when it ends. Held by a parse job only: the
// window, and the short actions that have nothing to clean up, keep the
// default actions.
class JobStopSignals {
 public:
  JobStopSignals();
  ~JobStopSignals();
  JobStopSignals(const JobStopSignals&) = delete;
  JobStopSignals& operator=(const JobStopSignals&) = delete;

 private:
  struct sigaction former_[3];
};

// Whether a stop signal has arrived.
bool job_stop_requested();

// The status text of a stopped job, naming the signal.
std::string job_stopped_text();

// Throws SkillJobStopped when a stop signal has arrived.
void throw_if_job_stopped();

}  // namespace mml
