// Writing documents that another process reads: a temporary file beside the
// target, moved over it in one step, so a reader sees the old document or the
// new one, never a part. The same move publishes job outputs. Every document
// of the channel (the answer, the progress document, the manifest, the
// lock) takes its place through place_document, which replaces the name it
// was given: a link there is replaced itself, and what it leads to is never
// written.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/json.h"
#include "platform/process.h"

namespace mml {

// The document as another process can read it: every string and key
// well-formed UTF-8 (each ill-formed part, such as raw bytes a request or a
// file name brought in, becomes U+FFFD) and every number finite (NaN and the
// infinities become null). Every document written below goes through it.
Json readable_json(const Json& value);

// Moves from onto to, replacing a file there; throws std::runtime_error
// "os.replace failed: <to>: <reason>" when that fails.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// How a document may take its place.
enum class DocumentPlace {
  // Over a regular file or nothing (links followed for the check): a
  // folder, a FIFO or a device the bridge named by mistake stays.
  kOverRegularFile,
  // Over anything but a folder; the caller checked the place before.
  kOverAnything,
  // Only where nothing has the name (a link, even a dangling one, counts),
  // private to the user (mode 0600): of processes racing for one name,
  // exactly one places its document, whole.
  kOnlyNew,
};

// Writes bytes through a temporary file beside target (a short name when
// the usual one would be too long for the file system), then gives it
// target's name. False only for kOnlyNew when the name is taken. A failed
// write, close or move removes the temporary file and throws
// "os.replace failed: <target>: <reason>"; the target keeps its former
// content. With hold, the document is held (platform/process.h) before it
// takes its name, and stays held through *hold when it was placed. With
// before_placing, that is called once the document is written whole and
// before it takes its name; what it throws removes the temporary file and
// leaves the call, the target kept.
bool place_document(const std::filesystem::path& target, std::string_view bytes, DocumentPlace how,
                    platform::RecordHold* hold = nullptr, const std::function<void()>& before_placing = {});

// Whether name is that of a temporary file place_document writes for target
// (the usual form only: "." + the target's name + "." + 32 hexadecimal
// digits + ".tmp"), which a writer killed before the move leaves behind.
bool is_temporary_name_of(const std::filesystem::path& target, const std::string& name);

// Refuses a target that exists and is no regular file (a folder, a FIFO, a
// device). Otherwise creates the target's folder (with its parents), then writes the document
// indented through a temporary file beside it (a short name when the usual one
// would be too long for the file system). A failed write, close or move removes
// the temporary file and throws "os.replace failed: <target>: <reason>"; the target keeps its
// former content.
void write_json_atomically(const std::filesystem::path& target, const Json& document);

// The same without creating the folder, over anything but a folder; with
// before_placing as place_document.
void write_json_replacing(const std::filesystem::path& target, const Json& document,
                          const std::function<void()>& before_placing = {});

// Why no document could be written at target now (empty when one could):
// a target that exists and is no regular file (links followed, as
// write_json_atomically follows them for its check; a loop of links), a folder that cannot be
// made, or one that takes no new file. The folder is made, and a file is
// created beside the target and removed again. Checked before a job writes
// anything, so a place that can never take the answer or the progress
// document refuses the request instead of losing the document once the
// outputs are published.
std::error_code document_place_error(const std::filesystem::path& target);

}  // namespace mml
