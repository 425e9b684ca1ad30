// The processors this process may run on.
#pragma once

namespace mml::platform {

// How many processors the process may run its threads on: those of its
// affinity (a `taskset`, a container's CPU set), at least one; the machine's
// hardware threads where the system does not tell.
int usable_processors();

}  // namespace mml::platform
