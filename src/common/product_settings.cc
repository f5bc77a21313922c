#include "common/product_settings.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "platform/error.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace common {
namespace {

// Returns the Windows path unchanged; only the creation uses the host form. The error code is
// dropped, so the caller gets the path even when the folder could not be made and notices only
// when using it.
std::string Folder(const std::string& path, bool create = true) {
  if (create) {
    std::error_code ec;
    fs::create_directories(platform::HostPath(path), ec);
  }
  return path;
}

// Indexed by TempFolderIndex, so both must keep the same order. Entry 0 is a placeholder:
// TempFolder adds no name for it.
const char* kTempNames[] = {"", "resources\\tips", "install-resources", "mode-maps", "cache",
                            "boot-animation"};

std::string ProductKeyFor(std::string_view product_name) {
  return fmt::format("{}\\{}\\{}", "SOFTWARE", "Morvane", product_name);
}

}  // namespace

std::string ProductKey() {
  // The key is empty until Init has run, which is how the early case is recognised.
  const std::string& key = ProductSettings::Instance().product_key();
  return key.empty() ? ProductKeyFor(kProductName) : key;
}

ProductSettings& ProductSettings::Instance() {
  static ProductSettings settings;
  return settings;
}

// Sets the name first, since the key and both folders are built from it. It creates no folder and
// writes nothing to the registry; the fixed paths stand in when the system names no known folder.
void ProductSettings::Init(std::string_view product_name) {
  product_name_ = std::string(product_name);
  box_key_ = fmt::format("{}\\{}", "SOFTWARE", "VelnoraBox");
  product_key_ = ProductKeyFor(product_name_);
  const auto program_files = platform::GetKnownFolder(platform::KnownFolder::kProgramFiles);
  default_install_folder_ = platform::JoinPath(
      platform::JoinPath(program_files.value_or("C:\\Program Files"), "Morvane"), product_name_);
  const auto roaming = platform::GetKnownFolder(platform::KnownFolder::kRoamingAppData);
  app_data_folder_ = platform::JoinPath(
      platform::JoinPath(roaming.value_or("C:\\Program Files\\Appdata"), "Morvane"), product_name_);
}

// The box key lies outside the product key, so deleting the product key's tree leaves it alone.
// Types without a case, such as kComponentDeskLaunch, share the product key, and ComponentVersion
// then gives the product's version for them.
std::string ProductSettings::KeyFor(int type) const {
  switch (type) {
    case kComponentStore: return product_key_ + "\\Velnora";
    case kComponentBox: return box_key_;
    case kComponentImage: return product_key_ + "\\Image";
    case kComponentLumaRuntime: return product_key_ + "\\LumaRuntime";
    case kComponentRovplay: return product_key_ + "\\Rovplay";
    case kComponentZVApplet: return product_key_ + "\\ZVApplet";
    default: return product_key_;
  }
}

std::string ProductSettings::EnvKey() const { return product_key_ + "\\Env"; }
std::string ProductSettings::StoreSettingsKey() const { return product_key_ + "\\Settings\\VelnoraStore"; }

std::string ProductSettings::InstallPath() const {
  // A folder recorded in the registry wins over the default built by Init.
  return Folder(RegGetString(Hive::kLocalMachine, product_key_, "InstallPath", default_install_folder_));
}

std::string ProductSettings::DataPath() const {
  return Folder(RegGetString(Hive::kLocalMachine, product_key_, "VelnoraData", "C:\\VelnoraData"));
}

// Apart from the box, the folders lie below InstallPath, so a changed "InstallPath" value moves
// them all at the next call. Unknown types get "Data".
std::string ProductSettings::ComponentFolder(int type) const {
  switch (type) {
    case kComponentStore: return Folder(platform::JoinPath(InstallPath(), "Application"));
    case kComponentBox: {
      const auto pf = platform::GetKnownFolder(platform::KnownFolder::kProgramFiles);
      return Folder(platform::JoinPath(pf.value_or("C:\\Program Files"), "VelnoraBox"));
    }
    case kComponentImage: return Folder(platform::JoinPath(InstallPath(), "Image"));
    case kComponentLumaRuntime: return Folder(platform::JoinPath(InstallPath(), "LumaRuntime"));
    case kComponentRovplay: return Folder(platform::JoinPath(InstallPath(), "ROVplay"));
    case kComponentZVApplet: return Folder(platform::JoinPath(InstallPath(), "ZVApplet"));
    case kComponentDeskLaunch: return Folder(platform::JoinPath(InstallPath(), "DeskLaunch"));
    default: return Folder(platform::JoinPath(InstallPath(), "Data"));
  }
}

std::string ProductSettings::ComponentVersionFolder(int type) const {
  if (type == kComponentStore || type == kComponentLumaRuntime || type == kComponentZVApplet) {
    return Folder(platform::JoinPath(ComponentFolder(type), ComponentVersion(type)));
  }
  return ComponentFolder(type);
}

std::string ProductSettings::DatabaseFolder() const {
  return Folder(platform::JoinPath(app_data_folder_, "db"));
}

std::string ProductSettings::AppFolder() const {
  // Reads the value itself instead of calling DataPath, which would create the data folder.
  return platform::JoinPath(
      RegGetString(Hive::kLocalMachine, product_key_, "VelnoraData", "C:\\VelnoraData"), "app");
}

std::string ProductSettings::TempFolder(int index) const {
  std::string base = platform::JoinPath(platform::JoinPath(platform::TempPath(), "Morvane"), "Velnora");
  // Index 2 gives Morvane\Velnora\install-resources under the temporary path. Index 0, negative
  // numbers and numbers past the table give the base folder.
  if (index > 0 && index < static_cast<int>(std::size(kTempNames))) {
    base = platform::JoinPath(base, kTempNames[index]);
  }
  return Folder(base);
}

std::string ProductSettings::ProductVersion() const {
  return RegGetString(Hive::kLocalMachine, product_key_, "Version", "1.0.0.0");
}

std::string ProductSettings::ComponentVersion(int type) const {
  return RegGetString(Hive::kLocalMachine, KeyFor(type), "Version", "1.0.0.0");
}

uint64_t ProductSettings::ChannelId() const {
  return RegGetQword(Hive::kLocalMachine, product_key_, "ChannelId").value_or(kDefaultChannelId);
}

int64_t ProductSettings::ClientType() const {
  // The user's value wins over the machine's. -1 means that neither hive holds a 64-bit value.
  if (auto v = RegGetQword(Hive::kCurrentUser, product_key_, "ClientType")) return static_cast<int64_t>(*v);
  if (auto v = RegGetQword(Hive::kLocalMachine, product_key_, "ClientType")) return static_cast<int64_t>(*v);
  return -1;
}

bool ProductSettings::SetClientType(int32_t value) const {
  // Widening through int64_t keeps the sign: -1 is stored as 0xFFFFFFFFFFFFFFFF and ClientType
  // casts it back to -1.
  const uint64_t wide = static_cast<uint64_t>(static_cast<int64_t>(value));
  if (!RegSetQword(Hive::kLocalMachine, product_key_, "ClientType", wide)) return false;
  // ClientType looks in HKCU first, so an old value there would hide the new one if only HKLM were
  // written. When the HKLM write fails, HKCU stays untouched.
  return RegSetQword(Hive::kCurrentUser, product_key_, "ClientType", wide);
}

std::string ProductSettings::ExperimentId() const {
  return RegGetString(Hive::kLocalMachine, product_key_, "ExperimentId", "");
}

bool ProductSettings::ApiDebugMode() const {
  // Either hive's 1 turns it on: another value in HKCU does not hide HKLM's.
  for (Hive hive : {Hive::kCurrentUser, Hive::kLocalMachine})
    if (RegGetQword(hive, product_key_, "api_debug_mode") == 1u) return true;
  return false;
}

int32_t ProductSettings::PreDownloadSwitch() const {
  if (auto v = RegGetQword(Hive::kCurrentUser, StoreSettingsKey(), "PreDownloadSwitch")) {
    // Keeps the low 32 bits, so a stored 0x100000001 reads as 1.
    return static_cast<int32_t>(static_cast<uint32_t>(*v));
  }
  return 1;
}

bool ProductSettings::IsInstalled() const {
  std::call_once(installed_once_, [this] {
    // An install that was interrupted is not an install, whatever of it
    // landed: the next run redoes it.
    platform::RegValue journal;
    if (platform::reg::QueryValue(Hive::kLocalMachine, product_key_, kInstallJournalValue, &journal) ==
        platform::kErrorSuccess) {
      installed_ = false;
      return;
    }
    if (ComponentVersion(kComponentStore) == "1.0.0.0") {
      installed_ = false;
      return;
    }
    const std::string folder = ComponentVersionFolder(kComponentStore);
    std::error_code ec;
    installed_ = fs::exists(platform::HostPath(platform::JoinPath(folder, "VelnoraStore.exe")), ec) &&
                 fs::exists(platform::HostPath(platform::JoinPath(folder, "Velnora.exe")), ec);
  });
  return installed_;
}

namespace {

// Makes sure the key exists before a value is set. The last open still succeeds when another
// process made the key after the first open and the create failed for that reason.
long OpenForWrite(Hive root, std::string_view key) {
  if (platform::reg::OpenKey(root, key) == platform::kErrorSuccess) return platform::kErrorSuccess;
  if (platform::reg::CreateKey(root, key) == platform::kErrorSuccess) return platform::kErrorSuccess;
  return platform::reg::OpenKey(root, key);
}

}  // namespace

bool ProductSettings::RegSetString(Hive root, std::string_view key, std::string_view name,
                                   std::string_view value) {
  // With neither a name nor a value nothing is written and the key is not created, yet the call
  // reports success.
  if (name.empty() && value.empty()) return true;
  if (OpenForWrite(root, key) != platform::kErrorSuccess) return false;
  return platform::reg::SetValue(root, key, name, platform::RegValue::String(value)) ==
         platform::kErrorSuccess;
}

bool ProductSettings::RegSetQword(Hive root, std::string_view key, std::string_view name, uint64_t value) {
  if (OpenForWrite(root, key) != platform::kErrorSuccess) return false;
  return platform::reg::SetValue(root, key, name, platform::RegValue::Qword(value)) ==
         platform::kErrorSuccess;
}

std::string ProductSettings::RegGetString(Hive root, std::string_view key, std::string_view name,
                                          std::string_view default_value) {
  platform::RegValue value;
  if (platform::reg::QueryValue(root, key, name, &value) != platform::kErrorSuccess ||
      (value.type != platform::RegType::kSz && value.type != platform::RegType::kExpandSz)) {
    return std::string(default_value);
  }
  return value.AsString();
}

std::optional<uint64_t> ProductSettings::RegGetQword(Hive root, std::string_view key, std::string_view name) {
  platform::RegValue value;
  // Both type and length are checked before the eight bytes are read as a number, so a DWORD or a
  // value of odd size gives nothing instead of a wrong number.
  if (platform::reg::QueryValue(root, key, name, &value) != platform::kErrorSuccess ||
      value.type != platform::RegType::kQword || value.data.size() != 8) {
    return std::nullopt;
  }
  return value.AsQword();
}

// Works depth first: it tries the key itself, and if that fails removes the subkeys one by one,
// each through this same method, then tries the key again. A subkey that cannot be deleted ends
// the whole run with false, and what was removed before stays removed.
bool ProductSettings::DeleteKeyTree(std::string_view key) {
  const Hive root = Hive::kLocalMachine;
  if (platform::reg::DeleteKey(root, key) == platform::kErrorSuccess) return true;
  if (platform::reg::OpenKey(root, key) != platform::kErrorSuccess) return true;  // already gone
  for (;;) {
    std::vector<std::string> subkeys;
    // The list is read afresh in each round, and the loop ends when no subkey is left or the
    // listing fails; the delete below then decides the result.
    if (platform::reg::EnumKeys(root, key, &subkeys) != platform::kErrorSuccess || subkeys.empty()) break;
    // Always the first remaining subkey: deleting shifts the enumeration.
    if (!DeleteKeyTree(std::string(key) + "\\" + subkeys.front())) return false;
  }
  return platform::reg::DeleteKey(root, key) == platform::kErrorSuccess;
}

}  // namespace common
