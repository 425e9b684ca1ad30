// The shared upload loop of usage events.
#include "app/usage/usage_upload_passes.h"

namespace mml::app {

// Adds up the uploaded counts while last_pending keeps just the newest pass's figure; the pause
// precedes a repeat pass, so nothing waits after the last, and an exception discards the totals.
UploadPassesResult run_upload_passes(const std::function<Json()>& upload_once, const std::function<void()>& pause) {
  UploadPassesResult r;
  while (r.passes < kMaxUploadPasses) {
    if (r.passes > 0) pause();
    r.last = upload_once();
    ++r.passes;
    const std::int64_t uploaded = r.last.get_int64("uploaded", 0);
    r.last_pending = r.last.get_int64("pending", 0);
    r.total_uploaded += uploaded;
    if (uploaded < 1 || r.last_pending < 1) break;
  }
  return r;
}

}  // namespace mml::app
