// mmltool commands over the usage-event queue (each prints one JSON object):
//   enqueue JSON              queue one usage event; prints the completed event
//   upload [--batch N]        one upload call; prints its result
//   queue-count               {"pending": N}
//   portable SESSION_ID       switch to the session's queue; prints its folder and count
//   clear-usage               {"cleared": true|false}
#include <stdexcept>

#include "cloud/cloud_client.h"
#include "command.h"
#include "foundation/encoding.h"

namespace {

mml::CloudClient make_client() { return mml::CloudClient(mml::kCloudAppFolder, mml::kCloudAppVersion, "", ""); }

void print(const mml::Json& value) { mmltool::write_stdout(value.dump() + "\n"); }

int cmd_enqueue(const mmltool::Args& args) {
  if (args.size() != 1) throw std::runtime_error("usage: enqueue JSON");
  auto client = make_client();
  print(client.enqueue_usage_event(mml::Json::parse(args[0])));
  return 0;
}

int cmd_upload(const mmltool::Args& args) {
  int batch = 50;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--batch" && i + 1 < args.size()) {
      batch = std::stoi(args[++i]);
    } else {
      throw std::runtime_error("usage: upload [--batch N]");
    }
  }
  auto client = make_client();
  print(client.upload_usage_queue(std::nullopt, batch));
  return 0;
}

int cmd_queue_count(const mmltool::Args&) {
  auto client = make_client();
  mml::Json out = mml::Json::object();
  out.set("pending", static_cast<std::int64_t>(client.queued_event_count()));
  print(out);
  return 0;
}

int cmd_portable(const mmltool::Args& args) {
  if (args.size() != 1) throw std::runtime_error("usage: portable SESSION_ID");
  auto client = make_client();
  client.use_portable_session_queue(args[0]);
  mml::Json out = mml::Json::object();
  out.set("portable", client.portable_queue);
  out.set("queue_root", mml::path_to_utf8(client.usage_queue_root()));
  out.set("pending", static_cast<std::int64_t>(client.queued_event_count()));
  print(out);
  return 0;
}

int cmd_clear_usage(const mmltool::Args&) {
  auto client = make_client();
  mml::Json out = mml::Json::object();
  out.set("cleared", client.secure_delete_usage_queue());
  print(out);
  return 0;
}

}  // namespace

MML_TOOL_COMMAND("enqueue", "JSON  (queue one usage event)", cmd_enqueue);
MML_TOOL_COMMAND("upload", "[--batch N]  (one usage upload call)", cmd_upload);
MML_TOOL_COMMAND("queue-count", "(usage events still pending)", cmd_queue_count);
MML_TOOL_COMMAND("portable", "SESSION_ID  (the session's own usage queue)", cmd_portable);
MML_TOOL_COMMAND("clear-usage", "(securely delete all local usage data)", cmd_clear_usage);
