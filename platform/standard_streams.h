// The three standard descriptors held open from the process's first step.
//
// A process started with standard input, output or error closed ("2>&-")
// would hand that number to the first file it opens: an output opened for
// writing as descriptor 2 then receives every log line the process writes to
// standard error. Holding /dev/null on each closed one before anything else
// is opened keeps such writes away from the files of the work.
#pragma once

namespace mml::platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; those
// open are left as they are. Called first thing in main, before any file,
// thread or library opens a descriptor.
void hold_standard_descriptors_open();

}  // namespace mml::platform
