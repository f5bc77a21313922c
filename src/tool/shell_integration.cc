#include "tool/shell_integration.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "common/logger.h"
#include "common/process_util.h"
#include "common/product_settings.h"
#include "global_config/global_config.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell_link.h"

namespace tool {
namespace {

using common::ProductSettings;
using platform::Hive;

constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string StoreFolderFile(std::string_view name) {
  return platform::JoinPath(ProductSettings::Instance().ComponentFolder(common::kComponentStore), name);
}

std::string MarkKey() { return ProductSettings::Instance().product_key() + "\\Mark"; }

}  // namespace

void WriteShellEntries() {
  const std::string uninstaller = StoreFolderFile("Uninstall.exe");
  const std::string launcher = StoreFolderFile("VelnoraLauncher.exe");
  // The install goes on without them; the log says which is missing.
  if (!WriteUninstallEntry("Velnora", uninstaller, uninstaller, "MorvaneQovira",
                           global_config::Config().velnora_main_version, kPublisher))
    Log("write uninstall entry fail");
  if (!RegisterUrlProtocol("Velnora", "Velnora class", launcher)) Log("register url protocol fail");
}

bool WriteUninstallEntry(std::string_view key_name, std::string_view uninstall_string,
                         std::string_view display_icon, std::string_view display_name,
                         std::string_view display_version, std::string_view publisher) {
  const std::string key = kUninstallKey + std::string(key_name);
  // The &= operator evaluates its right side even when ok is already false, so one failed write
  // does not stop the later ones; the result is true only if all five succeed.
  bool ok = true;
  ok &= ProductSettings::RegSetString(Hive::kLocalMachine, key, "DisplayIcon", display_icon);
  ok &= ProductSettings::RegSetString(Hive::kLocalMachine, key, "DisplayName", display_name);
  ok &= ProductSettings::RegSetString(Hive::kLocalMachine, key, "DisplayVersion", display_version);
  ok &= ProductSettings::RegSetString(Hive::kLocalMachine, key, "Publisher", publisher);
  ok &= ProductSettings::RegSetString(Hive::kLocalMachine, key, "UninstallString", uninstall_string);
  return ok;
}

bool RegisterUrlProtocol(std::string_view scheme, std::string_view description, std::string_view program) {
  const std::string key(scheme);
  bool ok = ProductSettings::RegSetString(Hive::kClassesRoot, key, "", description);
  ok &= ProductSettings::RegSetString(Hive::kClassesRoot, key, "URL Protocol", program);
  ProductSettings::RegSetString(Hive::kClassesRoot, key + "\\DefaultIcon", "DefaultIcon",
                                std::string(program) + ",1");
  platform::reg::CreateKey(Hive::kClassesRoot, key + "\\shell");
  ok &= platform::reg::CreateKey(Hive::kClassesRoot, key + "\\shell\\open") == platform::kErrorSuccess;
  // Program and URL are quoted separately, giving "C:\My Apps\L.exe" "%1" for C:\My Apps\L.exe, so
  // that spaces in either do not split it into several arguments.
  std::string command = "\"";
  command.append(program).append("\" \"%1\"");
  ok &= ProductSettings::RegSetString(Hive::kClassesRoot, key + "\\shell\\open\\command", "", command);
  return ok;
}

std::string DesktopShortcutName(int64_t client_type) {
  // One row: the mini-game box client has its own desktop name.
  static const std::map<int64_t, std::string> kNames = {{4, "Qovira：小游戏盒子"}};
  // A find on the const map adds no entry for an unknown type; -1, for instance, falls through to
  // the default name.
  auto it = kNames.find(client_type);
  return (it == kNames.end() ? std::string("MorvaneQovira") : it->second) + ".lnk";
}

bool CreateStoreShortcut(ShortcutFolder folder, int from) {
  auto& settings = ProductSettings::Instance();
  platform::ShellLink link;
  link.arguments = common::BuildCommandLine({{"from", std::to_string(from)}, {"launch-proc-name", "VelnoraStore.exe"}});
  link.target = StoreFolderFile("VelnoraLauncher.exe");

  std::string file_name = "MorvaneQovira.lnk";
  std::optional<std::string> dir;
  if (folder == ShortcutFolder::kDesktop) {
    file_name = DesktopShortcutName(settings.ClientType());
    // Written before the link is saved, so the recorded name stays even when a later step fails.
    ProductSettings::RegSetString(Hive::kCurrentUser, settings.EnvKey() + "\\Values", "LastLnk", file_name);
    dir = platform::GetKnownFolder(platform::KnownFolder::kDesktop);
    if (dir) {
      // The error_code overload reports failure without throwing. The code is not examined,
      // because a folder that is still unusable shows up when the link is saved.
      std::error_code ec;
      std::filesystem::create_directories(platform::HostPath(*dir), ec);
    }
  } else {
    dir = platform::GetKnownFolder(platform::KnownFolder::kCommonPrograms);
  }
  // An unknown folder ends here without a log line; only a failed save is logged.
  if (!dir) return false;
  const std::string path = platform::JoinPath(*dir, file_name);
  long rc = platform::SaveShellLink(path, link);
  if (rc != platform::kErrorSuccess) Log("create shortcut {} fail, {}", path, rc);
  return rc == platform::kErrorSuccess;
}

bool CreateDesktopShortcut() {
  if (!CreateStoreShortcut(ShortcutFolder::kDesktop, 2)) return false;
  // The result of SetMark is dropped: true means that the link was saved, not that the mark was.
  SetMark(kDesktopLinkMark);
  return true;
}

bool CreateStartMenuShortcut() { return CreateStoreShortcut(ShortcutFolder::kStartMenu, 4); }

bool SetMark(std::string_view name) { return ProductSettings::RegSetQword(Hive::kCurrentUser, MarkKey(), name, 1); }

bool HasMark(std::string_view name) {
  // A missing value and a stored 0 both count as unmarked.
  auto value = ProductSettings::RegGetQword(Hive::kCurrentUser, MarkKey(), name);
  return value && *value != 0;
}

}  // namespace tool
