#include "common/product_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/logger.h"
#include "common/service_settings.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/temp_prefix.h"

using common::ProductSettings;
using platform::Hive;
namespace reg = platform::reg;

namespace {

const char kKey[] = "SOFTWARE\\Morvane\\Velnora";

// Runs Init again on the shared instance, so that its folders are worked out while the calling
// test's prefix is in place.
ProductSettings& Settings() {
  ProductSettings& s = ProductSettings::Instance();
  s.Init("Velnora");
  return s;
}

// Creates the parent folders too, because an ofstream does not make them. The installed check
// looks only at whether a file exists, so one byte is enough.
void Touch(const std::string& windows_path) {
  std::filesystem::create_directories(platform::HostPath(windows_path).parent_path());
  std::ofstream(platform::HostPath(windows_path)) << "x";
}

}  // namespace

TEST(ProductSettings, DefaultsOnANewMachine) {
  test::TempPrefix prefix;
  ProductSettings& s = Settings();
  EXPECT_EQ(s.product_key(), kKey);
  EXPECT_EQ(s.box_key(), "SOFTWARE\\VelnoraBox");
  EXPECT_EQ(s.KeyFor(common::kComponentStore), "SOFTWARE\\Morvane\\Velnora\\Velnora");
  EXPECT_EQ(s.ChannelId(), 2000u);
  EXPECT_EQ(s.ClientType(), -1);
  EXPECT_EQ(s.ProductVersion(), "1.0.0.0");
  EXPECT_EQ(s.ComponentVersion(common::kComponentStore), "1.0.0.0");
  EXPECT_EQ(s.InstallPath(), "C:\\Program Files\\Morvane\\Velnora");
  EXPECT_EQ(s.DataPath(), "C:\\VelnoraData");
  EXPECT_EQ(s.ComponentVersionFolder(common::kComponentStore),
            "C:\\Program Files\\Morvane\\Velnora\\Application\\1.0.0.0");
  EXPECT_FALSE(s.ApiDebugMode());
  EXPECT_EQ(s.PreDownloadSwitch(), 1);
  // TempFolder creates the folder as it returns the path, so it must exist by now.
  EXPECT_TRUE(std::filesystem::is_directory(platform::HostPath(s.TempFolder(common::kTempInstallResources))));
}

TEST(ProductSettings, ValueTypesAndHivePrecedence) {
  test::TempPrefix prefix;
  ProductSettings& s = Settings();
  ASSERT_TRUE(ProductSettings::RegSetQword(Hive::kCurrentUser, kKey, "ClientType", 3));
  ASSERT_TRUE(ProductSettings::RegSetQword(Hive::kLocalMachine, kKey, "ClientType", 5));
  // Both hives hold a number, and the user's 3 wins over the machine's 5.
  EXPECT_EQ(s.ClientType(), 3);

  // A string "api_debug_mode" counts as absent; the HKLM number then decides.
  ASSERT_TRUE(ProductSettings::RegSetString(Hive::kCurrentUser, kKey, "api_debug_mode", "1"));
  EXPECT_FALSE(s.ApiDebugMode());
  ASSERT_TRUE(ProductSettings::RegSetQword(Hive::kLocalMachine, kKey, "api_debug_mode", 1));
  EXPECT_TRUE(s.ApiDebugMode());
  // Another number in HKCU does not hide HKLM's 1; a 1 in either turns it on.
  ASSERT_TRUE(ProductSettings::RegSetQword(Hive::kCurrentUser, kKey, "api_debug_mode", 0));
  EXPECT_TRUE(s.ApiDebugMode());
  ASSERT_TRUE(ProductSettings::RegSetQword(Hive::kLocalMachine, kKey, "api_debug_mode", 2));
  // HKCU holds 0 and HKLM holds 2: only exactly 1 turns the mode on, not any nonzero number.
  EXPECT_FALSE(s.ApiDebugMode());
  ASSERT_TRUE(ProductSettings::RegSetQword(Hive::kCurrentUser, kKey, "api_debug_mode", 1));
  EXPECT_TRUE(s.ApiDebugMode());

  // A DWORD is not a 64-bit value.
  reg::SetValue(Hive::kLocalMachine, kKey, "ChannelId", platform::RegValue::Dword(7));
  // The 7 is ignored because of its type, so the default channel is returned.
  EXPECT_EQ(s.ChannelId(), 2000u);

  // Expandable strings are read unexpanded; one trailing zero is dropped.
  reg::SetValue(Hive::kLocalMachine, kKey, "Version",
                platform::RegValue::String("%X%\\2.0", platform::RegType::kExpandSz));
  EXPECT_EQ(s.ProductVersion(), "%X%\\2.0");

  // Negative client types are stored sign-extended in both hives.
  ASSERT_TRUE(s.SetClientType(-1));
  // The int32_t -1 is widened with its sign before it is stored, so all 64 bits are set.
  EXPECT_EQ(ProductSettings::RegGetQword(Hive::kLocalMachine, kKey, "ClientType"), UINT64_MAX);
  // HKCU still held 3 from the start of the test; -1 shows that SetClientType replaced that value
  // as well.
  EXPECT_EQ(s.ClientType(), -1);

  EXPECT_TRUE(ProductSettings::RegSetString(Hive::kLocalMachine, kKey, "", ""));
  EXPECT_EQ(ProductSettings::RegGetString(Hive::kLocalMachine, "SOFTWARE\\Nope", "x", "dflt"), "dflt");
}

TEST(ProductSettings, DeleteKeyTreeRemovesNestedKeys) {
  test::TempPrefix prefix;
  // Setting a value creates its key. The tree has several levels and two keys with siblings, so
  // deletion has to go down as well as repeat on one level.
  for (const char* k : {"SOFTWARE\\T\\a\\b\\c", "SOFTWARE\\T\\a\\d", "SOFTWARE\\T\\e"}) {
    ASSERT_TRUE(ProductSettings::RegSetString(Hive::kLocalMachine, k, "v", "x"));
  }
  EXPECT_TRUE(ProductSettings::DeleteKeyTree("SOFTWARE\\T"));
  EXPECT_NE(reg::OpenKey(Hive::kLocalMachine, "SOFTWARE\\T"), 0);
  // The parent key must survive the deletion of its subtree.
  EXPECT_EQ(reg::OpenKey(Hive::kLocalMachine, "SOFTWARE"), 0);
  EXPECT_TRUE(ProductSettings::DeleteKeyTree("SOFTWARE\\T"));  // missing: success
}

// IsInstalled is cached once per process, so each case runs in a child.
TEST(ProductSettings, IsInstalledNeedsVersionAndBothPrograms) {
  const struct {
    bool version;
    bool store;
    bool engine;
    bool installed;
  } cases[] = {
      {false, true, true, false},
      {true, true, false, false},
      {true, false, true, false},
      {true, true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          bool installed = false;
          {
          test::TempPrefix prefix;
          ProductSettings& s = Settings();
          if (c.version) ProductSettings::RegSetString(Hive::kLocalMachine, s.KeyFor(1), "Version", "2.1.0.5");
          const std::string dir = "C:\\Program Files\\Morvane\\Velnora\\Application\\2.1.0.5";
          if (c.store) Touch(dir + "\\VelnoraStore.exe");
          if (c.engine) Touch(dir + "\\Velnora.exe");
          installed = s.IsInstalled();
          }
          std::_Exit(installed ? 1 : 0);  // no leak check of what fork inherited
        },
        testing::ExitedWithCode(c.installed ? 1 : 0), "");
  }
}


// A path setting names its file whatever its folders are called: the
// Windows path is UTF-8 text, and the file the settings hand on (and the
// one an elevated run checks for who may change it) is that file, not one
// of a name read in another code page.
TEST(ProductSettings, PathSettingsNameTheirFileWhateverTheFolderIsCalled) {
  test::TempPrefix prefix;
  Settings();
  const std::u8string folder_name = u8"证书 Schlüssel";
  const std::string windows_folder = "C:\\" + std::string(folder_name.begin(), folder_name.end());
  const std::string windows_file = windows_folder + "\\ca.pem";
  Touch(windows_file);
  const std::filesystem::path file = platform::HostPath(windows_file);
  ASSERT_TRUE(std::filesystem::exists(file));
  for (const char* name : {"TrustedCaFile", "SelfUpdatePublicKeyFile", "TelemetryPublicKeyFile"}) {
    ASSERT_TRUE(ProductSettings::RegSetString(Hive::kLocalMachine, kKey, name, windows_file));
  }
  common::Logger& logger = common::Logger::Instance();
  logger.Start("velnora_install");
  const std::string ca = common::TrustedCaFile();
  const std::filesystem::path self_update_key = common::SelfUpdatePublicKeyFile();
  const std::filesystem::path telemetry_key = common::TelemetryPublicKeyFile();
  logger.Stop();
  std::ifstream log_file(std::filesystem::path(logger.path()), std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(log_file)), std::istreambuf_iterator<char>());
  std::error_code ec;
  if (!ca.empty()) {
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(std::u8string(ca.begin(), ca.end())), file, ec))
        << ca;
    EXPECT_TRUE(std::filesystem::equivalent(self_update_key, file, ec)) << self_update_key;
    EXPECT_TRUE(std::filesystem::equivalent(telemetry_key, file, ec)) << telemetry_key;
  } else {
    // Refused by an elevated run, where a user made the file (under wine
    // every file is the user's): for who may change it, not for a name no
    // file has.
    ASSERT_TRUE(platform::IsElevated());
    EXPECT_TRUE(self_update_key.empty());
    EXPECT_TRUE(telemetry_key.empty());
    const size_t at = log.find("setting TrustedCaFile ignored: ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(std::string(folder_name.begin(), folder_name.end())), std::string::npos) << line;
    EXPECT_TRUE(line.find("owned by") != std::string::npos || line.find("changeable by") != std::string::npos)
        << line;
  }
}
