// The cloud of one integration request (see job_cloud.h).
#include "integration/job_cloud.h"

#include <map>
#include <mutex>

#include "cloud/cloud_client.h"
#include "cloud/cloud_errors.h"

namespace mml {

namespace {

// Clients of running requests and whether each has gone offline. The
// heartbeat thread and the request's thread upload through the same client.
std::mutex g_mutex;
std::map<const CloudClient*, bool>& offline_by_client() {
  static std::map<const CloudClient*, bool> clients;
  return clients;
}

bool is_offline(const CloudClient& client) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto it = offline_by_client().find(&client);
  return it != offline_by_client().end() && it->second;
}

void mark_offline(const CloudClient& client) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto it = offline_by_client().find(&client);
  if (it != offline_by_client().end()) it->second = true;
}

}  // namespace

SkillCloudScope::SkillCloudScope(CloudClient& client) : client_(client) {
  std::lock_guard<std::mutex> lock(g_mutex);
  offline_by_client()[&client_] = false;
}

SkillCloudScope::~SkillCloudScope() {
  std::lock_guard<std::mutex> lock(g_mutex);
  offline_by_client().erase(&client_);
}

Json upload_skill_usage_queue(CloudClient& client, std::optional<int> timeout_seconds, int batch_size) {
  if (is_offline(client)) throw NetworkError("云端服务暂时无法连接，本次任务按离线处理，使用事件已保留在本地队列。");
  try {
    return client.upload_usage_queue(timeout_seconds, batch_size);
  } catch (const NetworkError&) {
    mark_offline(client);
    throw;
  }
}

}  // namespace mml
