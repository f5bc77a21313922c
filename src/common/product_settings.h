// Where the product keeps its registry values and folders: the product key
// SOFTWARE\Morvane\Velnora and its component keys, the install, data,
// database and temporary folders, the values several modules read, and the
// registry primitives the rest of the installer writes through. Members do
// not change after Init, so readers need no lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace common {

using platform::Hive;

// Component kinds the update service lists.
enum ComponentType : int {
  kComponentOther = 0,
  kComponentStore = 1,       // store client (VelnoraStore.exe, Velnora.exe)
  kComponentBox = 2,         // virtualisation component
  kComponentImage = 3,       // Android system image
  kComponentLumaRuntime = 4, // Wenlo mini-program runtime
  kComponentRovplay = 5,     // cloud-game component
  kComponentZVApplet = 6,    // ZV mini-program runtime
  kComponentDeskLaunch = 7,  // folder only
};

// Temporary folder indexes for TempFolder.
enum TempFolderIndex : int {
  kTempBase = 0,
  kTempTips = 1,              // resources\tips
  kTempInstallResources = 2,  // install-resources
  kTempModeMaps = 3,          // mode-maps
  kTempCache = 4,             // cache
  kTempBootAnimation = 5,     // boot-animation
};

// The product's name; Init(kProductName) builds the key SOFTWARE\Morvane\Velnora.
inline constexpr char kProductName[] = "Velnora";
// The product key Init built, or before Init (tools, early probes) the one
// it will build from kProductName.
std::string ProductKey();

// The channel id when neither the install configuration nor the registry
// names one.
inline constexpr uint64_t kDefaultChannelId = 2000;
// The install journal under the product key (impl/install_journal.h): while
// it is there an install was begun and not finished, and the product does
// not count as installed.
inline constexpr char kInstallJournalValue[] = "InstallJournal";
// The channel id as the registry value "ChannelId" and the update request
// carry it: its low 32 bits.
inline constexpr uint32_t ChannelId32(uint64_t channel_id) { return static_cast<uint32_t>(channel_id & 0xFFFFFFFFu); }

class ProductSettings {
 public:
  static ProductSettings& Instance();

  void Init(std::string_view product_name);

  const std::string& product_name() const { return product_name_; }
  const std::string& product_key() const { return product_key_; }  // SOFTWARE\Morvane\Velnora
  const std::string& box_key() const { return box_key_; }          // SOFTWARE\VelnoraBox
  const std::string& default_install_folder() const { return default_install_folder_; }
  const std::string& app_data_folder() const { return app_data_folder_; }

  // Registry key of a component type (HKLM).
  std::string KeyFor(int type) const;
  std::string EnvKey() const;            // product key \Env
  std::string StoreSettingsKey() const;  // product key \Settings\VelnoraStore

  // Folders (Windows paths, no trailing backslash); each is created when
  // missing, except AppFolder.
  std::string InstallPath() const;
  std::string DataPath() const;
  std::string ComponentFolder(int type) const;
  std::string ComponentVersionFolder(int type) const;
  std::string DatabaseFolder() const;
  std::string AppFolder() const;
  std::string TempFolder(int index) const;

  std::string ProductVersion() const;
  std::string ComponentVersion(int type) const;
  uint64_t ChannelId() const;
  int64_t ClientType() const;
  bool SetClientType(int32_t value) const;
  std::string ExperimentId() const;
  bool ApiDebugMode() const;
  int32_t PreDownloadSwitch() const;

  // Installed engine: component version of the store client is not
  // "1.0.0.0" and VelnoraStore.exe and Velnora.exe are in its versioned
  // folder. Computed once per process.
  bool IsInstalled() const;

  // Registry primitives. Strings accept REG_SZ and REG_EXPAND_SZ (not
  // expanded); a 64-bit value is read only when stored as REG_QWORD.
  static bool RegSetString(Hive root, std::string_view key, std::string_view name,
                           std::string_view value);
  static bool RegSetQword(Hive root, std::string_view key, std::string_view name, uint64_t value);
  static std::string RegGetString(Hive root, std::string_view key, std::string_view name,
                                  std::string_view default_value);
  static std::optional<uint64_t> RegGetQword(Hive root, std::string_view key, std::string_view name);
  // Deletes a key under HKLM with all its subkeys; true when it is gone.
  static bool DeleteKeyTree(std::string_view key);

 private:
  ProductSettings() = default;

  std::string product_name_;
  std::string product_key_;
  std::string box_key_;
  std::string default_install_folder_;
  std::string app_data_folder_;

  mutable std::once_flag installed_once_;
  mutable bool installed_ = false;
};

}  // namespace common
