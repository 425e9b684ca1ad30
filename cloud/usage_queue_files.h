// Layout of the usage-event queue on disk, shared by the queue itself, the
// enqueue, the upload and the clearing.
//
// One event is one file <root>/p<priority>/<bucket>/<stem>.evt, where the stem
// is the SHA-256 of the event id with surrounding blanks removed and the
// bucket its first two characters. The id is trimmed wherever it is turned
// into a stem (writing and acknowledging alike): an id that reaches the two
// sides with different blanks must still name one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mml::usage_queue {

inline constexpr int kPriorityCount = 4;
// Largest queue file, and the most the index reads of one file.
inline constexpr std::uint64_t kMaxEventFileBytes = 2097152;
// Most queue files kept; above it the oldest go.
inline constexpr std::size_t kQueueCap = 100000;
inline constexpr const char* kEventExtension = ".evt";
inline constexpr const char* kTempMarker = ".tmp-";

// SHA-256 hex of the trimmed id; empty when the trimmed id is empty.
std::string event_file_stem(const std::string& event_id);

// <root>/p<priority>/<first two characters of stem>/<stem>.evt
std::filesystem::path event_file_path(const std::filesystem::path& root, int priority, const std::string& stem);

}  // namespace mml::usage_queue
