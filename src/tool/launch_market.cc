/*
 * Tells the store client what to do next by handing it a pseudo-protocol URL. The launch functions
 * take their values from the global configuration, cut JSON pieces out of install_source,
 * percent-encode them and fill a URL template, then start the store with the result on its command
 * line. OpenStoreUrl takes a finished URL instead and sends it as a message when a store already
 * runs. The templates insert text unchanged, so encoding has to happen exactly once, before they
 * are called.
 */
#include "tool/launch_market.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>

#include "common/logger.h"
#include "common/process_util.h"
#include "common/product_settings.h"
#include "global_config/global_config.h"
#include "ipc/ipc_context.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tool {
namespace {

// Used both to start the store and to look for a running one, so the two cannot drift apart.
constexpr char kStoreImage[] = "VelnoraStore.exe";

constexpr int32_t kStoreClient = 10001;
// The message body is a JSON object with the URL under "content".
constexpr int32_t kMsgOpenUrl = 10003;

std::string StoreProgram() {
  return platform::JoinPath(common::ProductSettings::Instance().ComponentVersionFolder(common::kComponentStore),
                            kStoreImage);
}

// The store client is what the user works with: it runs as the session's
// user, never with the elevated installer's rights.
void StartStore(const std::map<std::string, std::string>& args) {
  common::RunProcess(StoreProgram(), common::BuildCommandLine(args), false, "", platform::StartAs::kSessionUser);
}

void StartStoreWithUrl(const std::string& url) {
  // The map sorts by key, so the command line has from, pseudo-protocol, silent, whatever the
  // order here. The silent switch is passed on every start by this route; whether the store's
  // action is silent is told by the URL's own silent field.
  StartStore({{"from", "1002"}, {"silent", ""}, {"pseudo-protocol", url}});
}

}  // namespace

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The worst case is three characters for each byte, so the string does not grow again in the
  // loop.
  out.reserve(text.size() * 3);
  // The bytes must be unsigned: with a signed char, a byte above 0x7F would be negative and index
  // outside kHex.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first: '{' is 0x7B and gives "%7B". A '%' becomes "%25", so text that is already
      // encoded would be encoded twice.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string WindowActiveUrl(uint32_t channel, std::string_view report_info, bool silent) {
  return fmt::format("velnora://client/windowActive?qvr_downloader_channel_id={}&report_info={}&silent={}", channel,
                     report_info, silent ? 1 : 0);
}

std::string InstallAndNoticeUrl(uint32_t channel, std::string_view package, int32_t game_type,
                                std::string_view apk_channel) {
  // There is no silent parameter; this action is always sent with silent=1.
  return fmt::format(
      "velnora://app/installAndNoticeDownloader?qvr_downloader_channel_id={}&pkgname={}&game_type={}&apk_channel={}"
      "&silent=1",
      channel, package, game_type, apk_channel);
}

std::string CallAppUrl(uint32_t channel, std::string_view package, int32_t game_type, std::string_view extra_info,
                       std::string_view report_info, bool silent, bool app_pullup) {
  return fmt::format(
      "velnora://app/callAppAutoAdaptiveEnv?qvr_downloader_channel_id={}&pkgname={}&game_type={}&extra_info={}"
      "&report_info={}&silent={}&app_pullup_type={}",
      channel, package, game_type, extra_info, report_info, silent ? 1 : 0, app_pullup ? 1 : 0);
}

std::string InstallJsonValue(std::string_view install_source, std::string_view key) {
  if (install_source.empty()) return "";
  // With exceptions off, bad JSON gives a discarded value instead of a throw.
  auto j = nlohmann::json::parse(install_source, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "";
  auto it = j.find(std::string(key));
  if (it == j.end()) return "";
  // dump writes JSON, not plain text: a string value keeps its quotes, and object keys come out
  // sorted rather than in source order.
  return it->dump();
}

std::string ApkChannel(std::string_view install_source) {
  std::string extra = InstallJsonValue(install_source, "extra_info");
  // The value is text again after InstallJsonValue, so it is parsed a second time. A missing
  // extra_info gives "", which does not parse and ends in the empty result too.
  auto j = nlohmann::json::parse(extra, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "";
  auto it = j.find("apk_channel");
  if (it == j.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string InstallJsonValue(std::string_view key) {
  return InstallJsonValue(global_config::Config().install_source, key);
}

std::string ApkChannel() { return ApkChannel(global_config::Config().install_source); }

uint32_t StoreChannel() { return static_cast<uint32_t>(global_config::Config().channel_id); }

void LaunchWindowActive(uint32_t channel, std::string_view report_info, bool silent) {
  StartStoreWithUrl(WindowActiveUrl(channel, report_info, silent));
}

void LaunchInstallAndNotice(uint32_t channel, std::string_view package, int32_t game_type,
                            std::string_view apk_channel) {
  StartStoreWithUrl(InstallAndNoticeUrl(channel, package, game_type, apk_channel));
}

void LaunchCallApp(uint32_t channel, std::string_view package, int32_t game_type, std::string_view extra_info,
                   std::string_view report_info, bool silent, bool app_pullup) {
  StartStoreWithUrl(CallAppUrl(channel, package, game_type, extra_info, report_info, silent, app_pullup));
}

void DirectlyLaunchMarket() {
  const auto& config = global_config::Config();
  // Only 0 stops the launch. Any other value starts the store, and 2 alone makes it silent.
  if (config.pullup_type == 0) {
    Log("NotifyMarketLaunch canceled.PullupType::kNone");
    return;
  }
  LaunchWindowActive(StoreChannel(), UrlEncode(InstallJsonValue("report_info")), config.pullup_type == 2);
}

void LaunchMarketWithApp() {
  const auto& config = global_config::Config();
  // pullup_type 2 is silent whatever the priority; otherwise install_priority 1 decides. So type 1
  // with priority 1 gives silent=1, and type 1 with priority 0 gives silent=0. Type 0 does not
  // stop this launch.
  bool silent = config.pullup_type == 2 ? true : config.install_priority == 1;
  bool app_pullup = config.app_pullup_type == 1;
  LaunchCallApp(StoreChannel(), config.app_id, config.app_type, UrlEncode(InstallJsonValue("extra_info")),
                UrlEncode(InstallJsonValue("report_info")), silent, app_pullup);
}

void OpenStoreUrl(std::string_view url, bool silent_allowed) {
  if (FindProcess(kStoreImage)) {
    auto& messaging = ipc::Ipc();
    auto packet =
        messaging.MakePacket(kStoreClient, kMsgOpenUrl, nlohmann::json{{"content", std::string(url)}}, true);
    // A failed send is only logged; no second store is started in its place. silent_allowed plays
    // no part on this route.
    if (!messaging.Send(packet, true)) Log("send url to store fail, {}", std::string(url));
    return;
  }
  std::map<std::string, std::string> args = {{"pseudo-protocol", std::string(url)}};
  // When allowed, both pullup_type 0 and 2 add the switch. Unlike the launch functions, this start
  // passes no "from".
  if (silent_allowed && global_config::Config().pullup_type != 1) args["silent"] = "";
  StartStore(args);
}

bool FindProcess(std::string_view image_name) { return platform::IsProcessRunning(image_name); }

}  // namespace tool
