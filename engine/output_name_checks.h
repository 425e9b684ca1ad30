// What may stand at an output's name: the checks every road makes before it
// writes there, whether through a run's staging or one file of its own.
//
// Putting an output in place renames a new file over its name. That is only
// sound where the name holds a regular file or nothing: a FIFO, a device, a
// socket or a link there would be replaced by a file, and a folder cannot
// be. Nothing here opens a path: what stands at it is read with stat, so a
// FIFO never blocks the check.
#pragma once

#include <filesystem>
#include <string_view>

namespace mml {

// Whether path names a folder by its spelling alone, whatever stands there:
// it ends in a separator, or its file name is "." or "..". Such a path is a
// folder on every road: it never names a file to write.
bool is_named_as_folder(const std::filesystem::path& path);

// Throws "<what>: <path>: Is a directory" for a path named as a folder
// (is_named_as_folder).
void refuse_output_named_as_folder(const std::filesystem::path& path, std::string_view what);

// Throws "<what>: <path>: Is a directory" for a path named as a folder
// (refuse_output_named_as_folder) and for a folder standing there, and
// "<what>: <path>: not a regular file" for a FIFO, a device, a socket or a
// symbolic link (whether or not it leads anywhere) standing at path; a
// regular file or nothing at all passes.
void refuse_unreplaceable_output(const std::filesystem::path& path, std::string_view what);

}  // namespace mml
