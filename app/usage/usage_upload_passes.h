// The one upload loop of usage events, shared by the background upload
// thread and the exit path: up to 40 passes 600 ms apart while each pass
// uploads events and events remain.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/json.h"

namespace mml::app {

inline constexpr int kMaxUploadPasses = 40;

struct UploadPassesResult {
  Json last;                       // the last pass's result document
  std::int64_t total_uploaded = 0;  // "uploaded" summed over the passes
  std::int64_t last_pending = 0;    // "pending" of the last pass
  int passes = 0;
};

// Calls upload_once until a pass reports "uploaded" below 1 or "pending"
// below 1, at most kMaxUploadPasses times, with pause() between passes.
// Counts are read as integers (a double truncated, a boolean 0 or 1, anything
// else 0). An exception of upload_once leaves the call.
UploadPassesResult run_upload_passes(const std::function<Json()>& upload_once, const std::function<void()>& pause);

}  // namespace mml::app
