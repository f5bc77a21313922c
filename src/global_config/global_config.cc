#include "global_config/global_config.h"

#include "common/logger.h"
#include "common/product_settings.h"
#include "base/ascii.h"
#include "platform/process.h"

namespace global_config {
namespace {

// Registration order of the options.
void RegisterOptions(OptionParser& p) {
  p.Add("force-channel", uint64_t{0});
  p.Add("mode", int32_t{0});
  p.Add("pullup-type", int32_t{0});
  p.Add("show-install-tips", int32_t{0});
  p.Add("disable-self-update", int32_t{0});
  p.Add("full-install", int32_t{0});
  p.Add("auto-start-market", int32_t{0});
  p.Add("client-type", int32_t{0});
  p.Add("create-desktop-link", int32_t{0});
  p.Add("create-start-menu-link", int32_t{0});
  p.Add("show-tray-icon", int32_t{0});
  p.Add("engine-type", int32_t{0});
  p.Add("install-action", int32_t{0});
  p.Add("install-ui", int32_t{0});
  p.Add("install-priority", int32_t{0});
  p.Add("app-id", std::string());
  p.Add("from-source", std::string());
  p.Add("download-directory", std::string());
  p.Add("pseudo-protocol", std::string());
  p.Add("sdk-product", std::string());
  // Managed deployment.
  p.Add("result-file", std::string());
  p.Add("progress-file", std::string());
  p.Add("make-bundle", std::string());
  p.Add("bundle", std::string());
}

// The managed-deployment options; nothing changes (nor is logged) when none
// is given.
void ParseDeploymentOptions(GlobalConfig& c) {
  const OptionParser& o = c.options;
  if (o.exist("result-file")) c.result_file = o.get<std::string>("result-file");
  if (o.exist("progress-file")) c.progress_file = o.get<std::string>("progress-file");
  if (o.exist("bundle") && !o.get<std::string>("bundle").empty()) {
    c.bundle = o.get<std::string>("bundle");
    // Offline: the packages and the answer come from the bundle, and no
    // newer installer is looked for.
    c.disable_self_update = true;
    Log("[Bundle]: {}", c.bundle);
  }
  if (o.exist("make-bundle") && !o.get<std::string>("make-bundle").empty()) {
    // Download and verify only, into the bundle folder, without a window.
    c.make_bundle = o.get<std::string>("make-bundle");
    c.bundle.clear();
    c.install_mode = 2;
    c.install_action = 1;
    c.download_directory = c.make_bundle;
    Log("[MakeBundle]: {}", c.make_bundle);
  }
}

}  // namespace

GlobalConfig::GlobalConfig() {
  RegisterOptions(options);
  options.Parse(platform::ProcessArgs());
}

void GlobalConfig::ParseArguments(const std::vector<std::string>& argv) {
  // A fresh parser, so nothing from the constructor's parse carries over.
  options = OptionParser();
  RegisterOptions(options);
  options.Parse(argv);
}

GlobalConfig& Config() {
  // Created on the first call, so the arguments are parsed then and not at program load.
  static GlobalConfig config;
  return config;
}

void ParseCmd(GlobalConfig& c) {
  const OptionParser& o = c.options;
  if (o.exist("force-channel")) {
    Log("[ForceChannel][Origin]:{} [Force]: {}", c.channel_id, o.get<uint64_t>("force-channel"));
    c.channel_id = o.get<uint64_t>("force-channel");
  }
  if (o.exist("pullup-type")) c.pullup_type = o.get<int32_t>("pullup-type");

  // The bare "/S" is looked for in the process's full command line, split by
  // the Windows rules, and wins over --mode.
  const std::vector<std::string> args = platform::SplitCommandLine(platform::GetCommandLine());
  bool silent_switch = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (base::EqualsIgnoreCase(args[i], "/S")) silent_switch = true;
  }
  if (silent_switch) {
    c.install_mode = 1;
  } else if (o.exist("mode")) {
    c.install_mode = o.get<int32_t>("mode");
  }

  const auto flag = [&](const char* name, bool& field) {
    if (o.exist(name)) field = o.get<int32_t>(name) != 0;
  };
  const auto number = [&](const char* name, int32_t& field) {
    if (o.exist(name)) field = o.get<int32_t>(name);
  };
  const auto text = [&](const char* name, std::string& field) {
    if (o.exist(name)) field = o.get<std::string>(name);
  };
  flag("show-install-tips", c.show_install_tips);
  flag("disable-self-update", c.disable_self_update);
  flag("full-install", c.full_install);
  number("auto-start-market", c.auto_start_market);
  number("client-type", c.client_type);
  number("create-desktop-link", c.create_desktop_link);
  number("create-start-menu-link", c.create_start_menu_link);
  number("show-tray-icon", c.show_tray_icon);
  text("app-id", c.app_id);
  number("install-priority", c.install_priority);
  text("download-directory", c.download_directory);
  number("engine-type", c.engine_type);
  number("install-action", c.install_action);
  number("install-ui", c.install_ui);
  text("pseudo-protocol", c.pseudo_protocol);
  text("sdk-product", c.sdk_product);
  ParseDeploymentOptions(c);

  Log("[PullupType]: {} [InstallMode]: {}", c.pullup_type, c.install_mode);
}

void GlobalConfig::Init(const DefaultFolders& folders) {
  InitInstallConfig(*this);
  install_path = folders.install_path;
  data_path = folders.data_path;
  download_directory = folders.download_directory;
  recommended_ssd_drive = folders.recommended_ssd_drive;
  ssd_drive_letters = folders.ssd_drive_letters;
  ParseCmd(*this);
  Log("install version: {}", version);

  const common::ProductSettings& settings = common::ProductSettings::Instance();
  // On a machine that already has the product these registry values are not touched here. They are
  // written after ParseCmd, so a forced channel is the one recorded.
  if (!settings.IsInstalled()) {
    Log("set channel id: {}", channel_id);
    common::ProductSettings::RegSetQword(platform::Hive::kLocalMachine, settings.product_key(), "ChannelId",
                                         common::ChannelId32(channel_id));
    settings.SetClientType(client_type);
    common::ProductSettings::RegSetString(platform::Hive::kLocalMachine, settings.product_key(),
                                          "InstallSource", install_source);
  }
}

}  // namespace global_config
