/*
 * Runs the process functions against real children, mostly copies of an echo program that appends
 * one JSON record per run, telling the arguments, folder, environment and descriptors it got. The
 * fixture puts a copy into a temporary prefix, tests start it through ShellOpen, OpenUrl or a
 * plain fork, and Records reads back what arrived. Environment variables steer the echo's exit
 * code, signal, sleep and output file, so each has to be set before the start. Calls that do not
 * wait are followed by polling, and the tests that switch users are skipped without root.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/process.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The echo program copied into drive C of the prefix under a name of its own,
// so tests running side by side never see each other's processes.
class ProcessTest : public ::testing::Test {
 protected:
  // The member prefix_ is built before SetUp runs, so HostPath already resolves inside the
  // temporary prefix here.
  void SetUp() override {
    fs::create_directories(HostPath("C:\\Tools"));
    echo_name_ = "VelnoraEcho-" + std::to_string(getpid()) + ".exe";
    fs::copy_file(test::BinDir() / "velnora-argv-echo", HostPath("C:\\Tools\\" + echo_name_));
    echo_ = "C:\\Tools\\" + echo_name_;
    out_ = prefix_.dir() / "echo.jsonl";
  }
  // A file that does not exist yet gives an empty list, which the polling loops take as "not
  // started yet".
  std::vector<nlohmann::json> Records() {
    std::vector<nlohmann::json> out;
    std::ifstream in(out_);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // The variable is set only during the call. That is enough, because the child gets its
  // environment at the start and has ended when ShellOpen returns.
  StartResult Run(const std::string& params, const std::string& dir = {}) {
    test::ScopedEnv out("VELNORA_ECHO_OUT", out_.string());
    return ShellOpen(echo_, params, dir, true);
  }

  test::TempPrefix prefix_;
  std::string echo_name_;
  std::string echo_;
  fs::path out_;
};

TEST_F(ProcessTest, StartedProgramGetsExactlyTheArguments) {
  // The last set holds the hard cases: an empty argument survives only as a pair of quotes, the
  // folder's final backslash is doubled before its closing quote, and two backslashes plus a quote
  // are written as five backslashes and a quote (2 * 2 + 1).
  const std::vector<std::vector<std::string>> sets = {
      {},
      {"/S", "--mode=2"},
      {"two words", "", "C:\\Program Files\\Velnora\\", "say \"hi\"", "\\\\\"", "tab\tand 通"},
  };
  for (const auto& args : sets) {
    // Runs append to the record file, so the old one goes first to leave exactly one record per
    // set.
    fs::remove(out_);
    const StartResult r = Run(BuildParameters(args));
    ASSERT_EQ(r.error, kErrorSuccess);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_GT(r.pid, 0);
    const auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    std::vector<std::string> argv = recs[0]["argv"];
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], echo_);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), args);
    EXPECT_TRUE(recs[0]["round_trip"].get<bool>()) << recs[0]["command_line"];
    EXPECT_EQ(recs[0]["prefix"], prefix_.dir().string());
    EXPECT_EQ(recs[0]["module"], echo_);
    EXPECT_EQ(recs[0]["open_fds"], 3);  // only stdin, stdout and stderr crossed over
  }
}

TEST_F(ProcessTest, WorkingFolderAndHostPaths) {
  fs::create_directories(HostPath("C:\\work dir"));
  ASSERT_EQ(Run("", "C:\\work dir").error, kErrorSuccess);
  // Run drops its own setting on return, so the direct calls below need one that lasts.
  test::ScopedEnv out("VELNORA_ECHO_OUT", out_.string());
  // A host path for the program, and a relative name looked up in the working folder.
  ASSERT_EQ(ShellOpen(HostPath(echo_).string(), "", "", true).error, kErrorSuccess);
  // The bare name has neither a drive nor a backslash, so ToHost joins it to the working folder.
  ASSERT_EQ(ShellOpen(echo_name_, "", "C:\\Tools", true).error, kErrorSuccess);
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 3u);
  // The system reports a working folder with its links resolved, hence the canonical form.
  EXPECT_EQ(recs[0]["cwd"], fs::canonical(HostPath("C:\\work dir")).string());
  // A program given by host path still sees its Windows path as argv[0].
  EXPECT_EQ(recs[1]["argv"][0], echo_);
  EXPECT_EQ(recs[2]["cwd"], fs::canonical(HostPath("C:\\Tools")).string());
}

TEST_F(ProcessTest, ExitCodesAndSignals) {
  // 255 is the largest code a wait status can carry. Signal 11 (SIGSEGV) and 6 (SIGABRT) have
  // codes of their own in ExitCodeOf; 9 (SIGKILL) takes the default, 1.
  struct Case {
    const char* var;
    const char* value;
    uint32_t code;
  } cases[] = {
      {"VELNORA_ECHO_EXIT", "7", 7},
      {"VELNORA_ECHO_EXIT", "255", 255},
      {"VELNORA_ECHO_SIGNAL", "11", 0xC0000005u},
      {"VELNORA_ECHO_SIGNAL", "6", 3},
      {"VELNORA_ECHO_SIGNAL", "9", 1},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env(c.var, c.value);
    const StartResult r = Run("");
    EXPECT_EQ(r.error, kErrorSuccess);
    EXPECT_EQ(r.exit_code, c.code) << c.var << "=" << c.value;
  }
}

// The missing, empty and folder cases fail in ShellOpen's own checks, the other files only at
// exec. The pid is stored only after a successful start, so it stays 0 in every case.
TEST_F(ProcessTest, StartErrorsAreWindowsCodes) {
  const fs::path dir = HostPath("C:\\Tools");
  std::ofstream(dir / "data.txt") << "not a program";
  // Without any execute bit the exec is refused even for root, so the case holds under both kinds
  // of user.
  fs::permissions(dir / "data.txt", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(dir / "garbage.exe") << "MZ but nothing this system runs";
  fs::permissions(dir / "garbage.exe", fs::perms::owner_all);
  // The script exists, but exec reports its missing interpreter as a missing file, hence
  // kErrorFileNotFound below.
  std::ofstream(dir / "script.exe") << "#!/nonexistent/interpreter\n";
  fs::permissions(dir / "script.exe", fs::perms::owner_all);
  // The last case pairs a bad program with a bad folder: the folder is checked first, so its error
  // wins.
  struct Case {
    const char* program;
    const char* dir;
    long error;
  } cases[] = {
      {"C:\\Tools\\missing.exe", "", kErrorFileNotFound},
      {"", "", kErrorFileNotFound},
      {"C:\\Tools\\data.txt", "", kErrorAccessDenied},
      {"C:\\Tools", "", kErrorAccessDenied},
      {"C:\\Tools\\garbage.exe", "", kErrorBadExeFormat},
      {"C:\\Tools\\script.exe", "", kErrorFileNotFound},
      {"C:\\Tools\\garbage.exe", "C:\\no such dir", kErrorDirectory},
  };
  for (const Case& c : cases) {
    const StartResult r = ShellOpen(c.program, "", c.dir, true);
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_EQ(r.pid, 0) << c.program;
  }
}

TEST_F(ProcessTest, RunningImageNamesSeeAStartedProgramUntilItEnds) {
  // Thirty seconds outlast the polling below, so the program ends by the kill and not by itself.
  test::ScopedEnv sleep("VELNORA_ECHO_SLEEP_MS", "30000");
  const StartResult r = ShellOpen(echo_, "", "", false);
  ASSERT_EQ(r.error, kErrorSuccess);
  std::string upper = echo_name_;
  // The upper-case spelling also checks that the name comparison ignores case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The copy's name is too long for the short command name, so finding it
  // shows the image path was read.
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = IsProcessRunning(upper);
    if (!seen) SleepMs(10);
  }
  EXPECT_TRUE(seen);
  // No waitpid follows: ShellOpen put the pid on the unwaited list, and RunningImageNames reaps
  // that list on each call.
  kill(r.pid, SIGKILL);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !IsProcessRunning(echo_name_);  // an ended, unreaped child does not count
    if (!gone) SleepMs(10);
  }
  EXPECT_TRUE(gone);
  // The calling process counts without a look at its environment file, which still shows the
  // prefix from before the fixture switched it.
  EXPECT_TRUE(IsProcessRunning(fs::path(ModuleHostPath()).filename().string()));
}

// The prefix is the machine: a program started with another prefix runs on
// another machine, one started with this prefix (even spelt relative to its
// working folder) on this one.
TEST_F(ProcessTest, OnlyProgramsOfThisPrefixAreOnThisMachine) {
  test::ScopedEnv sleep("VELNORA_ECHO_SLEEP_MS", "30000");
  const std::string host = HostPath(echo_).string();
  const fs::path image = fs::canonical(host);
  // Until its exec the child's link names another image, and the negative check below would then
  // pass without proving anything. The image is canonical because the link holds a resolved path.
  const auto started = [&image](pid_t pid) {
    return test::WaitFor([&] {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == image;
    });
  };
  pid_t elsewhere = -1;
  {
    // The setting ends with the block, since IsProcessRunning compares with this process's own
    // prefix, which has to be back by then.
    test::ScopedEnv other("VELNORA_PREFIX", (prefix_.dir() / "another-machine").string());
    elsewhere = test::Spawn({host}, {test::Streams::kNull, test::Streams::kNull, test::Streams::kNull});
  }
  ASSERT_GT(elsewhere, 0);
  ASSERT_TRUE(started(elsewhere));
  EXPECT_FALSE(IsProcessRunning(echo_name_));

  pid_t here = -1;
  {
    // A relative prefix is resolved against the child's working folder, read from its cwd link.
    test::ScopedEnv same("VELNORA_PREFIX", fs::relative(prefix_.dir(), fs::current_path()).string());
    here = test::Spawn({host}, {test::Streams::kNull, test::Streams::kNull, test::Streams::kNull});
  }
  ASSERT_GT(here, 0);
  ASSERT_TRUE(started(here));
  // The first child still runs under the same name but did not count above, so the answer comes
  // from the second.
  EXPECT_TRUE(IsProcessRunning(echo_name_));
  // These children did not come from ShellOpen, so nothing else reaps them.
  for (pid_t pid : {elsewhere, here}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Another local user names this prefix in their own process's environment
// to make "the store is running" true. Only a program this machine
// installed (root's, inside the prefix) counts when another user runs it.
TEST_F(ProcessTest, AnotherUsersProcessCountsOnlyWithAProgramOfThisMachine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 61040;
  fs::permissions(prefix_.dir(), fs::perms(0755));  // others may enter it, as they may a home
  const fs::path own_dir = prefix_.dir() / "drive_c" / "user-files";
  fs::create_directories(own_dir);
  const fs::path outside = fs::path(prefix_.dir().string() + "-user");
  fs::create_directories(outside);
  const fs::path own_copy = own_dir / echo_name_;
  const fs::path outside_copy = outside / echo_name_;
  for (const fs::path& copy : {own_copy, outside_copy}) {
    fs::copy_file(test::BinDir() / "velnora-argv-echo", copy);
    // A file owned by neither root nor the caller is turned down by ProgramOfThisMachine wherever
    // it lies. The copy from SetUp stays root's, so the third case counts.
    ASSERT_EQ(chown(copy.c_str(), kUser, kUser), 0);
  }
  ASSERT_EQ(chown(outside.c_str(), kUser, kUser), 0);
  test::ScopedEnv sleep("VELNORA_ECHO_SLEEP_MS", "30000");
  struct Case {
    const char* what;
    fs::path program;
    bool counts;
  } cases[] = {
      {"the user's program outside the prefix", outside_copy, false},
      {"the user's own file inside the prefix", own_copy, false},
      {"the machine's program, run by the user", HostPath(echo_), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      // Groups and gid change before the uid, because after setuid the child has no right left to
      // change them.
      if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(9);
      // The environment is handed on unchanged, so the cases differ in their program file and not
      // in the prefix they name.
      execl(c.program.c_str(), c.program.c_str(), static_cast<char*>(nullptr));
      _exit(8);
    }
    ASSERT_GT(pid, 0);
    const fs::path image = fs::canonical(c.program);
    ASSERT_TRUE(test::WaitFor([&] {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == image;
    }));
    EXPECT_EQ(IsProcessRunning(echo_name_), c.counts);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  fs::remove_all(outside);
}

TEST_F(ProcessTest, OpenUrlUsesTheDesktopHandlerFromPath) {
  const fs::path bin = prefix_.dir() / "bin";
  fs::create_directories(bin);
  // The scheme is checked before PATH is searched, so a handler installed on the host does not
  // matter here.
  EXPECT_EQ(OpenUrl("file:///etc/passwd"), kErrorNoAssociation);
  EXPECT_EQ(OpenUrl("--help"), kErrorNoAssociation);
  {
    test::ScopedEnv path("PATH", bin.string());
    EXPECT_EQ(OpenUrl("https://example.invalid/"), kErrorNoAssociation);
  }
  fs::copy_file(test::BinDir() / "velnora-argv-echo", bin / "xdg-open");
  // The relative entry has to be skipped without ending the search.
  test::ScopedEnv path("PATH", "relative/dir:" + bin.string());
  test::ScopedEnv out("VELNORA_ECHO_OUT", out_.string());
  // Quotes and the ampersand have to arrive in one argument, as neither a shell nor
  // SplitParameters touches the address.
  ASSERT_EQ(OpenUrl("https://example.invalid/a?b=1&c=\"2\""), kErrorSuccess);
  std::vector<nlohmann::json> recs;
  for (int i = 0; i < 500 && recs.empty(); ++i) {
    SleepMs(10);
    recs = Records();
  }
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["argv"], nlohmann::json({"xdg-open", "https://example.invalid/a?b=1&c=\"2\""}));
}

// An installer elevated by a user opens a web page: the browser runs as
// that user with a clean environment, never as root with what the user's
// environment would make root load.
TEST_F(ProcessTest, TheElevatedOpenUrlRunsTheHandlerAsTheSessionUserWithACleanEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Meant to be an id without an account entry, so the home falls back to "/".
  constexpr uid_t kUser = 61080;
  fs::permissions(prefix_.dir(), fs::perms(0755));  // the user may reach the handler and the record
  const fs::path bin = prefix_.dir() / "bin";
  fs::create_directories(bin);
  fs::copy_file(test::BinDir() / "velnora-argv-echo", bin / "xdg-open");
  // The handler runs as another user, who may not create files in this folder, so the record file
  // is made beforehand and opened to all.
  std::ofstream(out_).close();
  fs::permissions(out_, fs::perms(0666));
  // SessionUserId looks at SUDO_UID first when the effective uid is 0, which makes this id the
  // session's user.
  test::ScopedEnv elevated_by("SUDO_UID", std::to_string(kUser));
  // This PATH only leads OpenUrl to the handler; the child gets the fixed one.
  test::ScopedEnv path("PATH", bin.string());
  test::ScopedEnv out("VELNORA_ECHO_OUT", out_.string());
  test::ScopedEnv library_path("LD_LIBRARY_PATH", "/home/user/evil");
  test::ScopedEnv gtk("GTK_MODULES", "evil");
  test::ScopedEnv display("DISPLAY", ":77");
  ASSERT_EQ(OpenUrl("https://example.invalid/"), kErrorSuccess);
  std::vector<nlohmann::json> recs;
  for (int i = 0; i < 500 && recs.empty(); ++i) {
    SleepMs(10);
    recs = Records();
  }
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["uid"], kUser);
  EXPECT_EQ(recs[0]["euid"], kUser);
  const auto env = recs[0]["env"].get<std::vector<std::string>>();
  for (const char* gone : {"LD_LIBRARY_PATH", "GTK_MODULES", "SUDO_UID"}) {
    EXPECT_EQ(std::count(env.begin(), env.end(), gone), 0) << gone;
  }
  // A count of 1 also rules out duplicates: VELNORA_PREFIX is left out of the copied variables and
  // added once at the end.
  for (const char* kept : {"DISPLAY", "HOME", "PATH", "VELNORA_PREFIX", "VELNORA_ECHO_OUT"}) {
    EXPECT_EQ(std::count(env.begin(), env.end(), kept), 1) << kept;
  }
  EXPECT_EQ(recs[0]["cwd"], "/");  // the home of a user without an account entry
}

TEST(ProcessInfoTest, ModuleElevationAndClock) {
  test::TempPrefix prefix;
  const std::string host = ModuleHostPath();
  EXPECT_EQ(host, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(ModuleFileName(), WindowsPath(host));
  // The test program lies outside the prefix, so its path is on Z:, the drive for the whole host.
  EXPECT_EQ(ModuleFileName().substr(0, 3), "Z:\\");
  EXPECT_EQ(IsElevated(), geteuid() == 0);
  EXPECT_EQ(CurrentProcessId(), getpid());
  EXPECT_FALSE(ProcessArgs().empty());
  const uint64_t t0 = TickCountMs();
  SleepMs(20);
  // Both ticks are cut to whole milliseconds, which cannot lose one here: 100.9 and 120.9 give 100
  // and 120, still 20 apart.
  EXPECT_GE(TickCountMs() - t0, 20u);
}

}  // namespace
}  // namespace platform
