// The installer run as root (as the tests run) against what an ordinary
// user controls: a prefix of theirs named by the environment they elevated
// with, a download folder of theirs on the command line. The user's steps
// are the test's; the installer is the real program.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/install_fixture.h"
#include "tests/e2e/installer_harness.h"
#include "tests/support/scoped_env.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kUser = 61020;  // an ordinary user without an account

void ChownTree(const fs::path& top, uid_t uid) {
  ASSERT_EQ(::lchown(top.c_str(), uid, uid), 0);
  for (const auto& e : fs::recursive_directory_iterator(top)) ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0);
}

}  // namespace

// `sudo -E` (or an env_keep rule) hands root the user's VELNORA_PREFIX,
// XDG_DATA_HOME or HOME. The run stops before it reads the user's registry
// (whose ApiHost and TrustedCaFile the user chose), writes the user's log or
// loads anything from the user's temporary folder.
TEST(ElevatedRun, RefusesAPrefixOthersCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* what;
    // Sets up the user's folders under top (a root-owned 0700 folder) and
    // the environment; returns the prefix the installer would use.
    std::function<fs::path(const fs::path& top, std::vector<std::unique_ptr<test::ScopedEnv>>& env)> setup;
  } cases[] = {
      {"the user's own prefix in VELNORA_PREFIX",
       [](const fs::path& top, auto& env) {
         const fs::path prefix = top / "prefix";
         fs::create_directories(prefix);
         ChownTree(prefix, kUser);
         env.push_back(std::make_unique<test::ScopedEnv>("VELNORA_PREFIX", prefix.string()));
         return prefix;
       }},
      {"root's prefix inside a folder anyone may write",
       [](const fs::path& top, auto& env) {
         fs::create_directories(top / "open");
         fs::permissions(top / "open", fs::perms(0777));
         const fs::path prefix = top / "open" / "prefix";
         fs::create_directories(prefix);
         env.push_back(std::make_unique<test::ScopedEnv>("VELNORA_PREFIX", prefix.string()));
         return prefix;
       }},
      {"the default prefix under the user's HOME, not made yet",
       [](const fs::path& top, auto& env) {
         const fs::path home = top / "home";
         fs::create_directories(home);
         ChownTree(home, kUser);
         env.push_back(std::make_unique<test::ScopedEnv>("VELNORA_PREFIX", nullptr));
         env.push_back(std::make_unique<test::ScopedEnv>("XDG_DATA_HOME", nullptr));
         env.push_back(std::make_unique<test::ScopedEnv>("HOME", home.string()));
         return home / ".local/share/velnora-prefix";
       }},
      {"the user's XDG_DATA_HOME",
       [](const fs::path& top, auto& env) {
         const fs::path data = top / "data";
         fs::create_directories(data);
         ChownTree(data, kUser);
         env.push_back(std::make_unique<test::ScopedEnv>("VELNORA_PREFIX", nullptr));
         env.push_back(std::make_unique<test::ScopedEnv>("XDG_DATA_HOME", data.string()));
         return data / "velnora-prefix";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempPrefix top;  // a root-only folder holding the user's folders
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    const fs::path prefix = c.setup(top.dir(), env);
    const test::ProgramResult r = test::RunProgram({"VelnoraInstaller.exe", "--mode=2"}, {}, 60);
    EXPECT_EQ(r.exit_code, 10) << r.err;
    EXPECT_NE(r.err.find("refusing to run as administrator: prefix " + prefix.string()), std::string::npos) << r.err;
    // Nothing of the prefix was touched: no log, no registry, no drive table.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(prefix / "registry.db", ec));
    EXPECT_FALSE(fs::exists(prefix / "dosdevices", ec));
    EXPECT_FALSE(fs::exists(prefix / "drive_c", ec));
  }
}

// A download folder named on the command line that the user owns: the
// elevated install would download the packages there, check them, extract
// them and run their setup programs, while the user may swap them. The run
// is refused before anything is fetched.
TEST(ElevatedRun, RefusesADownloadFolderOthersCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  test::InstallScenario s;
  s.Serve(test::InstallScenario::Engine());
  std::string tmpl = (fs::temp_directory_path() / "velnora-user-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path user_dir = tmpl;
  ASSERT_EQ(::chown(user_dir.c_str(), kUser, kUser), 0);
  const std::string folder = "Z:" + user_dir.string();
  const test::ProgramResult r = s.Install({"--download-directory=" + folder});
  EXPECT_EQ(r.exit_code, 11) << s.harness().Log();
  EXPECT_TRUE(s.harness().LogHas("refused download folder " + folder)) << s.harness().Log();
  EXPECT_TRUE(fs::is_empty(user_dir));
  EXPECT_EQ(s.GetRequests("velnora.7z"), 0);
  EXPECT_EQ(s.SetupRuns(), 0);
  fs::remove_all(user_dir);
}

// A user who elevates after `umask 0` (pkexec keeps the caller's mask)
// would find the install folder, the extracted setup programs, the
// unpacked 7-Zip library and the run's temporary folders open for writing,
// and swap what root runs or loads next. Whatever mask it was started
// with, nothing the elevated install lays out can be written by others: the
// user tries, from their own uid, to write every file and to add a file to
// every folder of the machine's drive C.
TEST(ElevatedRun, LaysOutNothingOthersCanWriteWhateverTheMask) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  test::InstallScenario s;
  s.Serve(test::InstallScenario::Engine());
  const fs::path prefix = s.harness().prefix().dir();
  ASSERT_EQ(::chmod(prefix.c_str(), 0755), 0);  // others may look in, as on any machine
  const mode_t mask = ::umask(0);
  const test::ProgramResult r = s.Install();
  ::umask(mask);
  EXPECT_EQ(r.exit_code, 0) << s.harness().Log();
  EXPECT_GT(s.SetupRuns(), 0);

  std::vector<std::string> files, folders;
  for (auto it = fs::recursive_directory_iterator(prefix / "drive_c"); it != fs::recursive_directory_iterator(); ++it) {
    const fs::file_status st = it->symlink_status();
    if (fs::is_directory(st)) folders.push_back((it->path() / ".planted").string());
    if (fs::is_regular_file(st)) files.push_back(it->path().string());
  }
  ASSERT_FALSE(files.empty());
  const pid_t user = fork();
  if (user == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(99);
    int written = 0;
    for (const std::string& f : files) {
      const int fd = ::open(f.c_str(), O_WRONLY | O_NOFOLLOW);
      if (fd >= 0) ++written, ::close(fd);
    }
    for (const std::string& f : folders) {
      const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
      if (fd >= 0) ++written, ::close(fd);
    }
    _exit(written > 98 ? 98 : written);
  }
  ASSERT_GT(user, 0);
  int status = 0;
  ASSERT_EQ(waitpid(user, &status, 0), user);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "files and folders the user could write (of " << files.size() << " and "
                                    << folders.size() << ")";
  std::vector<std::string> open_to_others;
  for (const auto& e : fs::recursive_directory_iterator(prefix / "drive_c")) {
    const fs::file_status st = e.symlink_status();
    if (!fs::is_symlink(st) && (st.permissions() & (fs::perms::group_write | fs::perms::others_write)) != fs::perms::none) {
      open_to_others.push_back(e.path().string());
    }
  }
  EXPECT_TRUE(open_to_others.empty()) << open_to_others.size() << " entries, first " << open_to_others.front();
}
