// File and JSON helpers shared by the cloud client's local stores (key store,
// sealed local state, usage-event queue, older event list).
//
// The file functions never throw for file-system reasons: callers treat a
// missing or unreadable copy as absent and keep going, because a bad copy must
// never stop the client. None of these functions takes a lock of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace mml {

// The candidate copies of one local file of the application: under the
// machine-wide program-data folder, the user's local and then roaming
// application-data folders, in this order, each only where that folder is
// known. Every copy is written alike; readers decide which copy wins.
std::vector<std::filesystem::path> local_data_paths(const std::string& app_folder, const std::string& file_name);

// Reads the whole regular file into `out` when it opens and is at most `max_bytes`
// long (a file of exactly `max_bytes` is accepted). On false the content of
// `out` is unspecified.
bool read_file_limited(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                       std::uint64_t max_bytes);

// Writes `bytes` to `path`, creating missing parent folders. The bytes are
// written beside the file and renamed over it, so a failed write (a full
// disk) keeps the old content; where the folder refuses new entries the file
// is overwritten in place. Failures are silent: a read-only file keeps its
// old content.
void write_file_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Overwrites a regular file of 1 byte .. 8 MiB with random bytes, then removes
// it; a symbolic link is removed without touching its target. True when the
// path no longer exists. A failing random source throws mml::CryptoError.
bool secure_delete_file(const std::filesystem::path& path);

// A deep copy of `value` when it is an object, otherwise a new empty object.
Json object_or_empty(const Json& value);

// Two objects compare by their compact serialisation; an object never equals
// a non-object; two non-objects are always "the same".
bool same_json_object(const Json& a, const Json& b);

// Replaces every non-empty text value that is not valid UTF-8 by its GBK
// reading, recursively; member names are left alone.
void repair_utf8_strings(Json& value);

// Decodes GBK bytes into UTF-8; empty on failure.
std::string gbk_to_utf8(const std::string& bytes);

}  // namespace mml
