#include "platform/admin_only.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/temp_prefix.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Runs as root, like the elevated installer: root owns what the test makes.
TEST(AdminOnly, OwnerAndWriteBitsOfTheFileAndEveryFolderAbove) {
  // Without root the chown below would fail and the files made here would not belong to uid 0.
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
    // Starts afresh, so no link, owner or mode is left from the case before.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, c.dir_perms);
    const fs::path target = c.link ? dir / "real.dll" : file;
    std::ofstream(target) << "code";
    // Set explicitly, because the mode a new file gets depends on the umask.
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
  // A path that cannot be resolved is refused, not taken as unchangeable.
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

// Runs fn in a child as an ordinary user; true when it returned true.
bool AsUser(uid_t uid, const std::function<bool()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(fn() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A sticky folder (such as /tmp) keeps others from replacing root's
// entries, but the owner of an entry may replace their own. A link an
// ordinary user made there, to root's file or through root's folder, is
// refused: the user re-points it at will, as the test does after the check.
// A user's link in root's own folder stays: only root may replace it there.
TEST(AdminOnly, AUsersLinkInAStickyFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 61021;  // an ordinary user without an account
  test::TempPrefix prefix;
  fs::permissions(prefix.dir(), fs::perms(0755));
  const fs::path root_dir = prefix.dir() / "lib";
  const fs::path user_dir = prefix.dir() / "home";
  const fs::path sticky = prefix.dir() / "tmp";
  fs::create_directories(root_dir);
  fs::create_directories(user_dir);
  std::ofstream(root_dir / "ca.pem") << "root's cert";
  std::ofstream(user_dir / "ca.pem") << "the user's cert";
  ASSERT_EQ(::chown(user_dir.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown((user_dir / "ca.pem").c_str(), kUser, kUser), 0);
  struct Case {
    const char* what;
    mode_t folder_mode;
    gid_t folder_group;
    bool users_link;    // the user's (made by them, or by root and given to them)
    bool folder_link;   // the link names root's folder, the path goes through it
    bool trusted;
  } cases[] = {
      {"root's link in a sticky folder open to all", 01777, 0, false, false, true},
      {"the user's link in a sticky folder open to all", 01777, 0, true, false, false},
      {"the user's link in a sticky folder of the user's group", 01770, kUser, true, false, false},
      {"the user's link to root's folder, on the way", 01777, 0, true, true, false},
      {"root's link to root's folder, on the way", 01777, 0, false, true, true},
      // Only root may replace an entry of root's 0755 folder, whoever owns it.
      {"a link given to the user in root's folder", 0755, 0, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(sticky);
    fs::create_directories(sticky);
    ASSERT_EQ(::chown(sticky.c_str(), 0, c.folder_group), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), c.folder_mode), 0);
    const fs::path link = sticky / "ca";
    const fs::path target = c.folder_link ? root_dir : root_dir / "ca.pem";
    const fs::path checked = c.folder_link ? link / "ca.pem" : link;
    const auto plant = [&] { return ::symlink(target.c_str(), link.c_str()) == 0; };
    if (!c.users_link) {
      ASSERT_TRUE(plant());
    } else if (c.folder_mode & S_ISVTX) {
      ASSERT_TRUE(AsUser(kUser, plant));
    } else {
      ASSERT_TRUE(plant());
      ASSERT_EQ(::lchown(link.c_str(), kUser, kUser), 0);
      EXPECT_FALSE(AsUser(kUser, [&] { return ::unlink(link.c_str()) == 0; }));
    }
    std::string why;
    EXPECT_EQ(OnlyAdministratorsCanChange(checked, &why), c.trusted) << why;
    if (!c.trusted) {
      EXPECT_NE(why.find(link.string()), std::string::npos) << why;
      // What the check saw is not what a later use would get.
      const fs::path swapped = c.folder_link ? user_dir : user_dir / "ca.pem";
      ASSERT_TRUE(AsUser(kUser, [&] {
        return ::unlink(link.c_str()) == 0 && ::symlink(swapped.c_str(), link.c_str()) == 0;
      }));
      std::ifstream in(checked);
      std::string text;
      std::getline(in, text);
      EXPECT_EQ(text, "the user's cert");
    }
  }
}

}  // namespace
}  // namespace platform
