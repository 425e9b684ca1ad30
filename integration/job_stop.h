// Stopping a bridge's job from outside. Bridges that give up on a job send
// SIGTERM, SIGINT or SIGHUP; on the integration road these signals only note
// the request (platform/stop_signals.h), and the job ends itself at its next
// check, within milliseconds wherever it is: a cloud request or a lock wait
// in progress, every loop over the request's inputs (listing, dedupe, the
// plan of paths, statistics), the scan of a capture as it reads lines, and
// the conversion, armed with the same check, between lines, rows and inputs
// and before publishing is done. The job then cleans up as after any failure
// and answers with an error. The signals stay handled until the process
// ends, so one that arrives after the answer is written changes nothing.
#pragma once

#include <string>

namespace mml {

// Whether a stop signal has arrived.
bool job_stop_requested();

// The status text of a stopped job, naming the signal.
std::string job_stopped_text();

// Throws Stopped with job_stopped_text when a stop signal has arrived: the
// job's StopCheck (engine/stop_check.h), handed as it is to the engine's
// scans and listings and to the conversion, and asked directly by the
// channel's own loops.
void throw_if_job_stopped();

}  // namespace mml
