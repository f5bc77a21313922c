#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/admin_only.h"
#include "platform/paths.h"

namespace platform {
namespace {

// A file this process made in its user's temporary folder is its user's to
// change (on Windows its owner or access list says so; under wine every
// file is the user's): never trusted, with the offending path named.
TEST(AdminOnlyWinTest, TheUsersOwnFilesAreRefusedWithTheReason) {
  const auto dir = HostPath(TempPath() + "velnora-admin-only-test");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "settings.pem") << "x";
  std::string why;
  EXPECT_FALSE(OnlyAdministratorsCanChange(dir / "settings.pem", &why));
  EXPECT_TRUE(why.find(":\\") != std::string::npos && why.find(": ") != std::string::npos) << why;

  // Missing: refused; to be made: judged by the folder it would be made in.
  why.clear();
  EXPECT_FALSE(OnlyAdministratorsCanChange(dir / "missing.pem", &why));
  EXPECT_FALSE(why.empty());
  why.clear();
  EXPECT_FALSE(OnlyAdministratorsCanChangeOrMake(dir / "new" / "folder", &why));
  EXPECT_EQ(why.find("new"), std::string::npos) << why;
  EXPECT_FALSE(why.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
