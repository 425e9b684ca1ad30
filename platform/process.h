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
#include <string_view>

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

// What makes a live process the possible writer of a record, beside its
// start. This process always is one.
struct RecordWriterMark {
  // An argument (from the first on) that every writer carries on its command
  // line: a run of this program under any file name is told by it, and a
  // shell, a sleep or init by its absence. Empty: none is asked.
  std::string_view argument;
  // Whether a run of an executable with this program's file name is a
  // writer as well.
  bool by_program_name = true;
  // A text that the executable file of every writer holds, so that a
  // program that writes such records is told under any file name. Empty:
  // none is asked.
  std::string_view executable_text;
};

// Whether a record that names a process id, written at recorded_at (seconds
// since the epoch; nothing when the record does not say), still has its
// writer alive: the id names a live process that the mark shows to be a
// writer and that started no later than the record (a writer starts before
// it writes). An id given again to another program, or to a later process
// of this one, is no writer. Start times within two seconds after the
// record count as before it: the record's time may be cut to the second and
// the start read early. What the system does not tell (the program, the
// command line or the start of another user's process under a /proc
// mounted with hidepid) leaves the writer live.
bool is_record_writer_alive(std::int64_t pid, std::optional<std::int64_t> recorded_at,
                            const RecordWriterMark& mark = {});

}  // namespace mml::platform
