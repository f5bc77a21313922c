// VelnoraStore.exe of the demo store package. Records every start with its
// full argv and every message 10003 (a URL from the installer) in the demo
// log, and can play a scripted sequence of 50001 messages (its progress
// installing an app) to the installer. The script is the file
// <prefix>/velnora-store-script.json or the file named by
// VELNORA_DEMO_STORE_SCRIPT:
//   {"messages": [{"state": "app_downloading", "progress": "0.1", "delay_ms": 100}, ...],
//    "lifetime_ms": 3000}
// Each message is sent as an InstallerAppInstallState: "progress" is the
// fraction 0..1 as text (a number in the script is written as text),
// "is_installing_engine" defaults to false, "app_type" and "engine_name"
// are passed on when the script has them.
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

// The 50001 data for one scripted message, in the types the installer reads.
nlohmann::json AppInstallStateMessage(const nlohmann::json& m) {
  const nlohmann::json progress = m.value("progress", nlohmann::json("0"));
  nlohmann::json data = {
      {"state", m.value("state", "")},
      {"progress", progress.is_string() ? progress.get<std::string>() : progress.dump()},
      {"is_installing_engine", m.value("is_installing_engine", false)},
  };
  if (m.contains("app_type")) data["app_type"] = m["app_type"];
  if (m.contains("engine_name")) data["engine_name"] = m["engine_name"];
  return data;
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
    nlohmann::json data = AppInstallStateMessage(m);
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
