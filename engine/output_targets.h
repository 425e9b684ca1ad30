// The files a run's outputs will take, checked before the first is written.
//
// Putting an output in place renames a new file over its name. That is only
// sound where the name holds a regular file or nothing: a FIFO, a device, a
// socket or a link there would be replaced by a file (as root, /dev/null itself), and a
// folder cannot be. And each output of a run must take a file of its own: a
// database written over the CSV of a report, or a workbook over the
// database, would leave one output where the run reports two. Both are
// refused before any work, as an output that would replace an input is.
//
// Nothing here opens a path: what stands at it is read with stat, so a FIFO
// never blocks the check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/output_name_checks.h"
#include "engine/output_staging.h"
#include "platform/file_io.h"

namespace mml {

// The files one run's outputs take, gathered as their names become known.
class OutputTargets {
 public:
  OutputTargets() = default;
  explicit OutputTargets(const InputFiles& inputs) : inputs_(&inputs) {}

  // An output that takes path, and the companions that go with it (a
  // database's journal: they are moved aside when it replaces a file). Each
  // is refused as an input (InputFiles::refuse_as_output), as something that
  // is no regular file (refuse_unreplaceable_output, with `what` the output's
  // open error, a folder at a companion's name too),
  // and as a file an earlier target of the run takes: "output would replace
  // another output: <path>: the same file as the output <earlier>" (or "as
  // the journal of the database <earlier>" for a companion). Two
  // paths are one file when they name one entry once the folders' links and
  // ".." are resolved, lead to one path once every link is followed, take
  // one name in folders that are one by device and inode, or both exist as
  // one device and inode. Each check costs the same however many
  // targets came before (a run may write thousands of CSV files).
  void add(const std::filesystem::path& path, std::string_view what,
           const std::vector<std::filesystem::path>& companions = {});

 private:
  // description: how a refusal names the output that takes path ("the
  // output <path>", "the journal of the database <path>").
  void take(const std::filesystem::path& path, const std::string& description);

  const InputFiles* inputs_ = nullptr;
  // Each target's entry (its folder resolved, its name as given), the path
  // its links lead to and its name in its folder's device and inode, and the device and inode of those that exist,
  // each with the target's path as given.
  std::unordered_map<std::string, std::string> places_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> files_;
};

}  // namespace mml
