// The installer run as root (as the tests run) against what an ordinary
// user controls: a prefix of theirs named by the environment they elevated
// with, a download folder of theirs on the command line. The user's steps
// are the test's; the installer is the real program.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// The user's steps against a download folder of theirs: a link at the
// package's temporary file to a file of root's (a download through it would
// truncate and overwrite that file as root), a link at its index file, and a
// package of their own where the installer would look for its download (a
// same-size swap after the MD5 check would have root extract and run it).
// The folder, or root's folder kept inside it (which the user may move
// aside and replace), is refused before any of it is opened.
TEST(ElevatedRun, LinksAndPackagesPlantedInTheUsersDownloadFolderAreNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* what;
    bool roots_folder_inside;  // the download folder is root's, inside the user's
  } cases[] = {
      {"the user's own folder", false},
      {"root's folder inside the user's folder", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::InstallScenario s;
    s.Serve(test::InstallScenario::Engine());
    const fs::path victim = s.harness().prefix().dir() / "root-only.txt";
    { std::ofstream(victim) << "root's data"; }
    std::string tmpl = (fs::temp_directory_path() / "velnora-user-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path user_dir = tmpl;
    ASSERT_EQ(::chmod(user_dir.c_str(), 0755), 0);
    ASSERT_EQ(::chown(user_dir.c_str(), kUser, kUser), 0);
    fs::path folder = user_dir;
    if (c.roots_folder_inside) {
      folder = user_dir / "downloads";
      fs::create_directory(folder);
    }
    const fs::path package = folder / "velnora.7z";
    if (!c.roots_folder_inside) {
      const pid_t user = fork();
      if (user == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(99);
        const std::string temp = package.string() + ".temp", index = package.string() + ".dvindex";
        if (::symlink(victim.c_str(), temp.c_str()) != 0 || ::symlink(victim.c_str(), index.c_str()) != 0) _exit(1);
        std::ofstream(package) << "the user's setup program";
        _exit(fs::exists(package) ? 0 : 2);
      }
      ASSERT_GT(user, 0);
      int status = 0;
      ASSERT_EQ(waitpid(user, &status, 0), user);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string windows_folder = "Z:" + folder.string();
    const test::ProgramResult r = s.Install({"--download-directory=" + windows_folder});
    EXPECT_EQ(r.exit_code, 11) << s.harness().Log();
    EXPECT_TRUE(s.harness().LogHas("refused download folder " + windows_folder)) << s.harness().Log();
    EXPECT_EQ(s.GetRequests("velnora.7z"), 0);
    EXPECT_EQ(s.SetupRuns(), 0);
    std::ifstream in(victim);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "root's data");
    EXPECT_EQ(fs::file_size(victim), std::string("root's data").size());
    if (c.roots_folder_inside) {
      EXPECT_TRUE(fs::is_empty(folder));
    } else {
      EXPECT_EQ(fs::read_symlink(package.string() + ".temp"), victim);
      EXPECT_EQ(fs::read_symlink(package.string() + ".dvindex"), victim);
      std::ifstream p(package);
      std::getline(p, text);
      EXPECT_EQ(text, "the user's setup program");
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
    }
    fs::remove_all(user_dir);
  }
}

// The installer elevated by an ordinary user (sudo sets SUDO_UID): the
// store client it starts at the end of the install is what that user works
// with, so it runs as that user, unelevated; the setup programs run as root.
TEST(ElevatedRun, TheStoreClientStartsAsTheSessionUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  test::InstallScenario s;
  s.Serve(test::InstallScenario::Engine());
  ASSERT_EQ(::chmod(s.harness().prefix().dir().c_str(), 0755), 0);  // the user may run what is installed
  std::string tmpl = (fs::temp_directory_path() / "velnora-user-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path user_dir = tmpl;
  const fs::path events = user_dir / "demo.log";
  { std::ofstream(events) << ""; }
  ASSERT_EQ(::chmod(user_dir.c_str(), 0755), 0);
  ASSERT_EQ(::chown(user_dir.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown(events.c_str(), kUser, kUser), 0);
  test::ScopedEnv demo_log("VELNORA_DEMO_LOG", events.string());
  test::ScopedEnv elevated_by("SUDO_UID", std::to_string(kUser));
  const test::ProgramResult r = s.Install();
  EXPECT_EQ(r.exit_code, 0) << s.harness().Log();
  // The store is started without waiting for it; its first line may come
  // after the installer ends.
  std::vector<nlohmann::json> setups, stores;
  for (int tries = 0; tries < 300 && stores.empty(); ++tries) {
    setups.clear();
    std::ifstream in(events);
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || j.value("event", "") != "start") continue;
      if (j.value("image", "") == "VelnoraStore.exe") stores.push_back(j);
      if (j.value("image", "") == "Setup.exe") setups.push_back(j);
    }
    if (stores.empty()) ::usleep(100 * 1000);
  }
  ASSERT_EQ(stores.size(), 1u) << s.harness().Log();
  EXPECT_FALSE(stores[0].value("elevated", true)) << stores[0].dump();
  EXPECT_EQ(stores[0].value("user", 0u), kUser) << stores[0].dump();
  ASSERT_FALSE(setups.empty());
  for (const auto& j : setups) EXPECT_TRUE(j.value("elevated", false)) << j.dump();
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
