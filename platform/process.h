// Process identity and liveness.
//
// Parse temporary folders name the process that made them, so a later run can
// tell a folder of a live process (never touched) from one left behind by a
// process that has ended (swept). A process id is given again once its
// process has ended (soon after a reboot), so a record that names one can
// also ask when the process now under that id started and which program it
// runs. This header is the only place that asks the operating system about
// processes.
#pragma once

#include <cstdint>
#include <optional>

namespace mml::platform {

// The id of the calling process.
int current_process_id();

// Whether a process with this id exists. An id outside 1..INT32_MAX is never
// a live process: such a value comes from a damaged or truncated record, and
// handing 0 or a negative number to the platform would address a process
// group instead of one process. A process that exists but belongs to another
// user counts as alive. A zombie (ended, not yet reaped by its parent) or a
// dying process counts as dead: it holds nothing any more.
bool is_process_alive(std::int64_t pid);

// When the process started, in seconds since the epoch (UTC), the fraction
// included; nothing when there is no such process or the system does not
// tell. Read from the system's boot time, which it keeps to the second: the
// figure may be up to one second early, never late.
std::optional<double> process_start_time(std::int64_t pid);

// Whether the process runs this same program: the same executable file name
// where the system shows the executable of both (one replaced on disk since
// it started still counts), else the same command name, which the system
// shows for every process.
bool runs_this_program(std::int64_t pid);

}  // namespace mml::platform
