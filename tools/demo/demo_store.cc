// VelnoraStore.exe of the demo store package. Records every start with its
// full argv and every message 10003 (a URL from the installer) in the demo
// log, and can play a scripted sequence of 50001 messages (its progress
// installing an app) to the installer. The script is the file
// <prefix>/velnora-store-script.json or the file named by
// VELNORA_DEMO_STORE_SCRIPT:
//   {"messages": [{"state": "app_downloading", "progress": 10, "delay_ms": 100}, ...],
//    "lifetime_ms": 3000}
// The store stays up for lifetime_ms (VELNORA_DEMO_STORE_LIFETIME_MS,
// default 3000) after the script, so a second URL can reach it as 10003.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "platform/process.h"
#include "tools/demo/demo_log.h"
#include "tools/demo/store_messages.h"

namespace {

nlohmann::json LoadScript() {
  std::filesystem::path path = platform::PrefixDir() / "velnora-store-script.json";
  if (const char* p = std::getenv("VELNORA_DEMO_STORE_SCRIPT"); p && *p) path = p;
  std::ifstream in(path);
  if (!in) return nlohmann::json::object();
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetProcessArgs(argc, argv);
  demo::Record({{"event", "start"}, {"argv", demo::Args(argc, argv)}});

  bool receiving = demo::StartStoreMessages(
      [](const std::string& url) { demo::Record({{"event", "10003"}, {"content", url}}); });
  if (!receiving) demo::Record({{"event", "messages-unavailable"}});

  nlohmann::json script = LoadScript();
  for (const auto& m : script.value("messages", nlohmann::json::array())) {
    platform::SleepMs(m.value("delay_ms", 0u));
    nlohmann::json data = {{"state", m.value("state", "")}, {"progress", m.value("progress", 0)}};
    bool sent = demo::SendAppInstallState(data);
    demo::Record({{"event", "50001"}, {"data", data}, {"sent", sent}});
  }
  uint32_t lifetime = script.value("lifetime_ms", 3000u);
  if (const char* l = std::getenv("VELNORA_DEMO_STORE_LIFETIME_MS"); l && *l) lifetime = std::atoi(l);
  platform::SleepMs(lifetime);
  demo::StopStoreMessages();
  demo::Record({{"event", "exit"}});
  return 0;
}
