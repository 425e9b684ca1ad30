// The cloud as one integration request sees it. Once an upload of the
// request finds no server (it timed out or could not connect), the rest of
// the request counts as offline: events still go into the usage queue, as
// those of an offline run do, and no further upload waits for its time-out,
// so a server that accepts connections and never answers costs one time-out
// per request instead of one per upload.
#pragma once

#include <optional>

#include "foundation/json.h"

namespace mml {

class CloudClient;

// Marks client as the cloud of one request while it lives.
class SkillCloudScope {
 public:
  explicit SkillCloudScope(CloudClient& client);
  ~SkillCloudScope();
  SkillCloudScope(const SkillCloudScope&) = delete;
  SkillCloudScope& operator=(const SkillCloudScope&) = delete;

 private:
  CloudClient& client_;
};

// CloudClient::upload_usage_queue, unless the request is offline by now; then
// throws NetworkError at once. A network failure makes the request offline
// (when the client is in a SkillCloudScope) and reaches the caller.
Json upload_skill_usage_queue(CloudClient& client, std::optional<int> timeout_seconds, int batch_size);

}  // namespace mml
