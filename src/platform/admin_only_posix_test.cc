#include "platform/admin_only.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_prefix.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Runs as root, like the elevated installer: root owns what the test makes.
TEST(AdminOnly, OwnerAndWriteBitsOfTheFileAndEveryFolderAbove) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  test::TempPrefix prefix;
  const fs::path dir = prefix.dir() / "lib";
  const fs::path file = dir / "ximor.dll";
  struct Case {
    const char* what;
    fs::perms dir_perms;
    fs::perms file_perms;
    uid_t owner;
    bool link;
    bool trusted;
  } cases[] = {
      {"root's 0755 folder, 0644 file", fs::perms(0755), fs::perms(0644), 0, false, true},
      {"group may write the file", fs::perms(0755), fs::perms(0664), 0, false, false},
      {"others may write the file", fs::perms(0755), fs::perms(0646), 0, false, false},
      {"others may write the folder", fs::perms(0757), fs::perms(0644), 0, false, false},
      {"sticky folder open to all", fs::perms(01777), fs::perms(0644), 0, false, true},
      {"file of an ordinary user", fs::perms(0755), fs::perms(0644), 65534, false, false},
      {"link to a file others may write", fs::perms(0755), fs::perms(0666), 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, c.dir_perms);
    const fs::path target = c.link ? dir / "real.dll" : file;
    std::ofstream(target) << "code";
    fs::permissions(target, c.file_perms);
    ASSERT_EQ(::chown(target.c_str(), c.owner, 0), 0);
    if (c.link) fs::create_symlink("real.dll", file);
    std::string why;
    EXPECT_EQ(OnlyAdministratorsCanChange(file, &why), c.trusted) << why;
    if (!c.trusted) {
      EXPECT_FALSE(why.empty());
    }
  }
  std::string why;
  EXPECT_FALSE(OnlyAdministratorsCanChange(dir / "missing.dll", &why));
}

// A link to root's file, kept in a folder an ordinary user owns: the user
// can point it elsewhere between the check and the use, so it is refused.
TEST(AdminOnly, ALinkInAUsersFolderIsRefusedWhereverItPoints) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  test::TempPrefix prefix;
  const fs::path root_dir = prefix.dir() / "lib";
  const fs::path user_dir = prefix.dir() / "home";
  fs::create_directories(root_dir);
  fs::create_directories(user_dir);
  fs::permissions(prefix.dir(), fs::perms(0755));
  std::ofstream(root_dir / "ca.pem") << "cert";
  ASSERT_EQ(::chown(user_dir.c_str(), 65534, 65534), 0);
  fs::create_symlink(root_dir / "ca.pem", user_dir / "ca.pem");
  std::string why;
  EXPECT_TRUE(OnlyAdministratorsCanChange(root_dir / "ca.pem", &why)) << why;
  EXPECT_FALSE(OnlyAdministratorsCanChange(user_dir / "ca.pem", &why));
  EXPECT_NE(why.find("home"), std::string::npos) << why;
}

}  // namespace
}  // namespace platform
