// Process identity and liveness.
//
// Parse temporary folders name the process that made them, so a later run can
// tell a folder of a live process (never touched) from one left behind by a
// process that has ended (swept). This header is the only place that asks the
// operating system about processes.
#pragma once

#include <cstdint>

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

}  // namespace mml::platform
