// The process-wide record of what to install and how: built-in defaults,
// the install configuration appended to the installer (or given with
// --from-source), the machine's default folders and the command line, merged
// in that order by Init. One instance, reached through Config(). Init runs
// on the main thread before other threads start; after it a field changes
// only before the install driver starts (install_path, from the window) or
// on the driver's own thread (velnora_main_version), so readers need no
// lock. What changes while the install runs is in RunState (run_state.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/product_settings.h"
#include "global_config/option_parser.h"

namespace global_config {

struct CarouselItem {
  bool ready = false;
  std::string url;
  std::string local_path;  // Windows path
};

// Group C's folders as the machine's drives suggest them; the probes choose
// them and Init takes them over.
struct DefaultFolders {
  std::string install_path;
  std::string data_path;
  std::string download_directory;
  char recommended_ssd_drive = 0;  // 0 = none
  std::string ssd_drive_letters;
};

// Group A: the install configuration (defaults as built in).
struct InstallConfig {
  uint64_t channel_id = common::kDefaultChannelId;
  uint64_t build_id = 0;
  std::string source_trace;
  std::string version = "1.0.0.0";
  int32_t client_type = -1;
  std::string velnora_main_version = "1.0.0.0";
  int32_t app_type = 0;
  std::string app_id;
  std::string display_name;
  int32_t auto_start_market = 1;
  int32_t create_desktop_link = 1;
  int32_t create_start_menu_link = 1;
  int32_t create_service = 1;
  int32_t show_tray_icon = 1;
  std::string client_pseudo_protocol;
  std::vector<std::string> carousel_image_url;
  int32_t install_mode = 0;
  int32_t pullup_type = 1;
  int32_t app_pullup_type = 0;
  int32_t install_priority = 0;
};

struct GlobalConfig : InstallConfig {
  // Group B: command line only.
  bool full_install = false;
  bool disable_self_update = false;
  bool show_install_tips = false;
  std::string pseudo_protocol;
  std::string sdk_product;
  int32_t install_ui = 0;
  int32_t engine_type = 0;
  int32_t install_action = 0;

  // Group C: folders (Windows paths) and texts computed at start.
  std::string install_path;
  std::string data_path;
  std::string download_directory;
  char recommended_ssd_drive = 0;  // 0 = unset
  std::string ssd_drive_letters;
  std::string install_source;
  std::string from_source;
  std::vector<CarouselItem> carousel_items;

  // Group D, run state, lives in RunState (run_state.h) with its own thread
  // contract. exp_id alone stays: nothing assigns it, so it is written to
  // the registry and reported empty.
  std::string exp_id;

  // Group E: the command-line options.
  OptionParser options;

  // Group F: the managed-deployment options, command line only (Windows
  // paths; empty when not given). make_bundle makes the run a silent
  // download-only run into that folder; bundle installs from one without
  // the network (and so without the self-update check).
  std::string result_file;
  std::string progress_file;
  std::string make_bundle;
  std::string bundle;

  GlobalConfig();
  // Merges the install configuration, the default folders and the command
  // line, and writes the first registry values. Call once, after the log
  // has started.
  void Init(const DefaultFolders& folders);
  // Test seam: parses another argument vector instead of the process's.
  void ParseArguments(const std::vector<std::string>& argv);
};

// The single instance; its constructor parses the process's arguments.
GlobalConfig& Config();

// The steps of Init, callable alone for tests.
void InitInstallConfig(GlobalConfig& config);
// Reads the trailer of the running executable, or of another file (host path).
void ReadInstallConfig(GlobalConfig& config, const std::string& host_path = "");
void ParseCmd(GlobalConfig& config);
// The install configuration text as group A; throws on text that is not
// JSON or a known key of the wrong type or range (nothing is taken then).
InstallConfig ParseInstallJson(const std::string& text);

}  // namespace global_config
