// Process identity, and whether the run that wrote a record is still alive.
//
// The execution lock, a job workspace's owner file and a parse folder's
// owner file each name the run that wrote them, so a later run can tell a
// record of a live run (never touched) from one left behind by a run that
// has ended (removed). A live run proves itself by a kernel lock on its own
// record; a process id means nothing across pid namespaces, and the
// executable means nothing for a run started through the loader. Records of
// earlier versions carry no such lock and are still judged by the process
// they name. This header is the only place that asks the operating system
// about processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace mml::platform {

// The id of the calling process.
int current_process_id();

// What makes a live process the possible writer of a record, beside its
// start: asked only of records that no lock proves. This process always is
// one.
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

// A run's hold on its own record: an exclusive flock on a descriptor that no
// child process inherits, kept from before the record takes its name until
// it is removed. The kernel drops it at any exit of the run, SIGKILL
// included. Releasing (or destroying) the hold leaves the record in place.
class RecordHold {
 public:
  RecordHold() = default;
  ~RecordHold() { release(); }
  RecordHold(RecordHold&& other) noexcept;
  RecordHold& operator=(RecordHold&& other) noexcept;
  RecordHold(const RecordHold&) = delete;
  RecordHold& operator=(const RecordHold&) = delete;

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  friend RecordHold hold_record(int fd);
  explicit RecordHold(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Holds the record file open at fd, which this process has just created and
// nobody judges yet (not under its final name: a judge that tried it there
// would take the moment from the hold, which then fails), and marks it
// held: its write permission bits taken, its owner's execute bit given, a
// mode no umask gives a new file. Holds nothing, and leaves the record
// unmarked, where the file system takes no flock: such a record is judged by
// its process id like one of an earlier version; held but unmarked where it
// refuses the mode.
RecordHold hold_record(int fd);

// Creates a record file with bytes at path, only where nothing has the name
// (as the umask allows, like any new file). It is written, held and marked
// under the name path + ".new" and takes its own name only then: a judge
// that tried a record under its name while it was being made would take
// the moment of its making from its hold, which then fails. Nothing held, and
// nothing at path, when it cannot be created (the error is dropped: a
// record that cannot be written leaves its folder usable); held nothing
// where the file system takes no flock.
RecordHold create_held_record(const std::filesystem::path& path, std::string_view bytes);

// What a record tells of its writer, for a record that no lock proves.
struct RecordWriter {
  // The process id it names; nothing when the record names none (missing,
  // unreadable, not written yet).
  std::optional<std::int64_t> pid;
  // When it was written, in seconds since the epoch; nothing when it does
  // not say.
  std::optional<std::int64_t> recorded_at;
  RecordWriterMark mark;
  // A record that names no process counts as alive until this entry (the
  // record itself or the folder it belongs to) was last written more than
  // unknown_seconds ago; one whose time cannot be read stays alive.
  std::filesystem::path aged_entry;
  double unknown_seconds = 0;
};

// Whether the run that wrote the record at path is still alive. A record
// whose hold is taken is alive, under any program name, pid namespace or
// launcher; one marked held whose hold is free was left by a run that has
// ended. Any other record (left by an earlier version, on a file system
// without flock, or one this process may not open) is judged by the process
// it names: a live process (not a zombie, its id within 1..INT32_MAX) that
// the mark shows to be a writer and that started no later than the record
// (start times within two seconds after it count as before: the record's
// time may be cut to the second and the start read early). An id given
// again to another program, or to a later process of this one, is no
// writer; what the system does not tell (another user's process under a
// /proc mounted with hidepid) leaves the writer alive. The judge only tries
// a shared lock without waiting: it never blocks the holder, and never
// holds a record itself. The record is never created.
bool is_record_writer_alive(const std::filesystem::path& record, const RecordWriter& writer);

// Whether the record's own lock proves its run ended: marked held, and
// nobody holds it. Asks nothing of processes, so it costs one open.
bool is_record_released(const std::filesystem::path& record);

}  // namespace mml::platform
