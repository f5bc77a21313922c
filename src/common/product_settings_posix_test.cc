// Files named by settings, as an elevated POSIX process (root) takes them:
// a file in a folder another uid owns is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/product_settings.h"
#include "common/service_settings.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/temp_prefix.h"

using common::ProductSettings;
using platform::Hive;
namespace reg = platform::reg;

namespace {

const char kKey[] = "SOFTWARE\\Morvane\\Velnora";

ProductSettings& Settings() {
  ProductSettings& s = ProductSettings::Instance();
  s.Init("Velnora");
  return s;
}

// A setting may name a file in a user's folder; the elevated process (the
// tests run as root) takes only files that administrators alone can change.
TEST(ServiceSettings, FilesNamedBySettingsAreTakenOnlyWhenAdministratorsAloneCanChangeThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  test::TempPrefix prefix;
  const std::filesystem::path root_dir = prefix.dir() / "keys";
  const std::filesystem::path user_dir = prefix.dir() / "home-user";
  for (const auto& dir : {root_dir, user_dir}) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "ca.pem") << "pem";
  }
  ASSERT_EQ(chown(user_dir.c_str(), 61060, 61060), 0);
  struct Case {
    const char* what;
    std::filesystem::path file;
    bool taken;
  } cases[] = {
      {"root's file in root's folder", root_dir / "ca.pem", true},
      {"root's file in a user's folder", user_dir / "ca.pem", false},
      {"missing", root_dir / "none.pem", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"TrustedCaFile", "SelfUpdatePublicKeyFile", "TelemetryPublicKeyFile"}) {
      reg::CreateKey(Hive::kLocalMachine, kKey);
      reg::SetValue(Hive::kLocalMachine, kKey, name, platform::RegValue::String("Z:" + c.file.string()));
    }
    Settings();
    const std::string expected = c.taken ? platform::HostPath("Z:" + c.file.string()).string() : "";
    EXPECT_EQ(common::TrustedCaFile(), expected);
    EXPECT_EQ(common::SelfUpdatePublicKeyFile(), expected);
    EXPECT_EQ(common::TelemetryPublicKeyFile(), expected);
  }
}

}  // namespace
