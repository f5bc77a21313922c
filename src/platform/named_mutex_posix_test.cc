#include "platform/named_mutex.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_prefix.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A child process that holds a mutex of the current prefix until killed.
class Holder {
 public:
  explicit Holder(const std::string& name, bool leak = false) {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      char ok = 0;
      {
        NamedMutex m;
        bool exists = true;
        ok = m.Create(name, &exists) && !exists && m.owned() ? 1 : 0;
        if (leak) m.Leak();
        if (!leak) {
          (void)!write(ready[1], &ok, 1);
          pause();
        }
      }
      (void)!write(ready[1], &ok, 1);  // the leaked mutex outlives its object
      pause();
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    held_ = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~Holder() { Kill(); }
  bool held() const { return held_; }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(NamedMutexTest, HeldInThisProcess) {
  test::TempPrefix prefix;
  EXPECT_FALSE(NamedMutex::Exists("Global\\VelnoraInstaller.exe"));
  NamedMutex first;
  bool exists = true;
  ASSERT_TRUE(first.Create("Global\\VelnoraInstaller.exe", &exists));
  EXPECT_FALSE(exists);
  EXPECT_TRUE(first.owned());
  EXPECT_TRUE(NamedMutex::Exists("Global\\VelnoraInstaller.exe"));
  EXPECT_TRUE(NamedMutex::Exists("global\\VelnoraInstaller.exe"));   // the namespace ignores case
  EXPECT_FALSE(NamedMutex::Exists("Global\\velnorainstaller.exe"));  // the name does not
  EXPECT_FALSE(NamedMutex::Exists("Local\\VelnoraInstaller.exe"));

  NamedMutex second;
  ASSERT_TRUE(second.Create("Global\\VelnoraInstaller.exe", &exists));
  EXPECT_TRUE(exists);
  EXPECT_FALSE(second.owned());

  first.Close();
  EXPECT_FALSE(NamedMutex::Exists("Global\\VelnoraInstaller.exe"));
  ASSERT_TRUE(second.Create("Global\\VelnoraInstaller.exe", &exists));
  EXPECT_FALSE(exists);
}

TEST(NamedMutexTest, LocalNamesAreTheDefaultNamespace) {
  test::TempPrefix prefix;
  NamedMutex m;
  bool exists = true;
  ASSERT_TRUE(m.Create("Local\\x", &exists));
  EXPECT_TRUE(NamedMutex::Exists("x"));
  EXPECT_TRUE(NamedMutex::Exists("LOCAL\\x"));
  EXPECT_FALSE(NamedMutex::Exists("Global\\x"));
}

TEST(NamedMutexTest, NamesNeverLeaveTheKernelFolder) {
  test::TempPrefix prefix;
  const std::string names[] = {"Global\\..\\..\\escape", "Global\\a/b", "Global\\..", "Local\\/etc/passwd",
                               "Global\\" + std::string(400, 'n'), "Global\\" + std::string(400, 'n') + "x"};
  std::vector<NamedMutex> held(std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    bool exists = true;
    ASSERT_TRUE(held[i].Create(names[i], &exists)) << names[i];
    EXPECT_FALSE(exists) << names[i];  // distinct names stay distinct
  }
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(prefix.dir())) {
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().parent_path(), prefix.dir() / "kernel") << e.path();
      ++files;
    }
  }
  EXPECT_EQ(files, std::size(names));
}

TEST(NamedMutexTest, HeldByAnotherProcessUntilItDies) {
  test::TempPrefix prefix;
  Holder holder("Global\\VelnoraInstaller.exe");
  ASSERT_TRUE(holder.held());
  EXPECT_TRUE(NamedMutex::Exists("Global\\VelnoraInstaller.exe"));
  NamedMutex m;
  bool exists = false;
  ASSERT_TRUE(m.Create("Global\\VelnoraInstaller.exe", &exists));
  EXPECT_TRUE(exists);
  holder.Kill();  // SIGKILL: the system frees the mutex
  EXPECT_FALSE(NamedMutex::Exists("Global\\VelnoraInstaller.exe"));
  ASSERT_TRUE(m.Create("Global\\VelnoraInstaller.exe", &exists));
  EXPECT_FALSE(exists);
}

TEST(NamedMutexTest, LeakedMutexLivesUntilProcessExit) {
  test::TempPrefix prefix;
  Holder holder("Global\\2000", /*leak=*/true);
  ASSERT_TRUE(holder.held());
  EXPECT_TRUE(NamedMutex::Exists("Global\\2000"));
  holder.Kill();
  EXPECT_FALSE(NamedMutex::Exists("Global\\2000"));
}

TEST(NamedMutexTest, PrefixesNeverSeeEachOther) {
  test::TempPrefix a;
  Holder holder("Global\\VelnoraInstaller.exe");
  ASSERT_TRUE(holder.held());
  {
    test::TempPrefix b;
    EXPECT_FALSE(NamedMutex::Exists("Global\\VelnoraInstaller.exe"));
    NamedMutex m;
    bool exists = true;
    ASSERT_TRUE(m.Create("Global\\VelnoraInstaller.exe", &exists));
    EXPECT_FALSE(exists);
  }
  EXPECT_TRUE(NamedMutex::Exists("Global\\VelnoraInstaller.exe"));
}

TEST(NamedMutexTest, StartedProgramsDoNotInheritTheLock) {
  test::TempPrefix prefix;
  NamedMutex m;
  bool exists = true;
  ASSERT_TRUE(m.Create("Global\\inherit", &exists));
  setenv("VELNORA_ECHO_SLEEP_MS", "30000", 1);
  const StartResult child = ShellOpen((test::BinDir() / "velnora-argv-echo").string(), "", "", false);
  unsetenv("VELNORA_ECHO_SLEEP_MS");
  ASSERT_EQ(child.error, 0);
  m.Close();
  EXPECT_FALSE(NamedMutex::Exists("Global\\inherit"));
  kill(child.pid, SIGKILL);
}

// Another local user (a throw-away uid in a child) who tries to hold a
// lock file: opening (creating, when plant is set) it and taking the lock,
// or planting a link in its place. Holds what it got until destroyed.
class Intruder {
 public:
  enum class Step { kOpenAndLock, kPlantFileAndLock, kPlantLink };
  Intruder(const fs::path& lock_file, Step step) {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      constexpr uid_t kUid = 61030;
      if (setgroups(0, nullptr) != 0 || setgid(kUid) != 0 || setuid(kUid) != 0) _exit(9);
      char ok = 0;
      if (step == Step::kPlantLink) {
        ok = symlink("/etc/passwd", lock_file.c_str()) == 0 ? 1 : 0;
      } else {
        // A read lock on a file opened for reading holds the name as well.
        int fd = open(lock_file.c_str(), O_RDWR | (step == Step::kPlantFileAndLock ? O_CREAT : 0), 0666);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fd < 0) {
          fd = open(lock_file.c_str(), O_RDONLY);
          fl.l_type = F_RDLCK;
        }
        ok = fd >= 0 && (step != Step::kPlantFileAndLock || fchmod(fd, 0666) == 0) && fcntl(fd, F_OFD_SETLK, &fl) == 0;
      }
      (void)!write(ready[1], &ok, 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    done_ = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~Intruder() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool done() const { return done_; }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
};

// A prefix in a home others may enter (0755, as Debian makes homes): the
// lock files are its owner's alone, so no other user can hold a name.
TEST(NamedMutexTest, AnotherUserCanNeitherHoldNorPlantALockFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  test::TempPrefix prefix;
  fs::permissions(prefix.dir(), fs::perms(0755));
  const fs::path kernel = prefix.dir() / "kernel";
  const fs::path lock_file = kernel / "global-Probe";
  {
    NamedMutex made;
    bool exists = true;
    ASSERT_TRUE(made.Create("Global\\Probe", &exists));
    ASSERT_TRUE(fs::exists(lock_file));
    EXPECT_EQ(fs::status(lock_file).permissions() & fs::perms::all, fs::perms(0600));
  }
  {
    Intruder user(lock_file, Intruder::Step::kOpenAndLock);
    EXPECT_FALSE(user.done()) << "another user took the lock";
    EXPECT_FALSE(NamedMutex::Exists("Global\\Probe"));
  }
  // A lock file of an older run, open to all, is closed up on its next use.
  fs::permissions(lock_file, fs::perms(0666));
  {
    NamedMutex again;
    bool exists = true;
    ASSERT_TRUE(again.Create("Global\\Probe", &exists));
    EXPECT_EQ(fs::status(lock_file).permissions() & fs::perms::all, fs::perms(0600));
  }
  // A kernel folder others may write (a prefix made with a careless umask):
  // what they plant there is no mutex of this machine.
  fs::permissions(kernel, fs::perms(0777));
  for (const Intruder::Step step : {Intruder::Step::kPlantFileAndLock, Intruder::Step::kPlantLink}) {
    SCOPED_TRACE(step == Intruder::Step::kPlantLink ? "planted link" : "planted file");
    fs::remove(lock_file);
    Intruder user(lock_file, step);
    ASSERT_TRUE(user.done());
    EXPECT_FALSE(NamedMutex::Exists("Global\\Probe"));
    NamedMutex m;
    bool exists = true;
    ASSERT_TRUE(m.Create("Global\\Probe", &exists));
    EXPECT_FALSE(exists);
    EXPECT_TRUE(m.owned());
    struct stat st {};
    ASSERT_EQ(lstat(lock_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(NamedMutex::Exists("Global\\Probe"));
  }
}

}  // namespace
}  // namespace platform
