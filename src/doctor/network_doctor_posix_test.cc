// The network doctor run by an ordinary user (a child process that dropped
// root): download folders it may not write are disk_denied, its own pass.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "doctor/network_doctor.h"
#include "platform/admin_only.h"
#include "tests/support/loopback_listener.h"

namespace doctor {
namespace {

namespace fs = std::filesystem;
using Listener = test::LoopbackListener;

constexpr uid_t kUser = 61020;  // an ordinary user without an account

// What Diagnose finds for one checkup when run by kUser: a child process
// drops root (the tests run as root, which no permission stops), runs the
// doctor and writes back the code, the advice and the facts, a line each.
// The child makes no thread before its fork: the caller forks before it
// starts any.
Verdict DiagnoseAsUser(const Checkup& checkup, const fs::path& folder_to_reach) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {"pipe failed", "", ""};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(9);
    // The user reaches the folder (or the one it is to be made in) but may
    // not write it: the permission, not the path, is what stops the doctor.
    if (access(folder_to_reach.c_str(), R_OK | X_OK) != 0) _exit(10);
    const Verdict v = Diagnose(checkup);
    const std::string text = v.code + "\n" + v.advice + "\n" + v.facts + "\n";
    const bool whole = write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(whole ? 0 : 11);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return {"fork failed", "", ""};
  }
  std::string text;
  char buf[4096];
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 30000) > 0) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  kill(pid, SIGKILL);  // a child past its bound
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {"child ended " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)), "", ""};
  }
  Verdict v;
  const size_t a = text.find('\n'), b = text.find('\n', a + 1);
  v.code = text.substr(0, a);
  v.advice = text.substr(a + 1, b - a - 1);
  v.facts = text.substr(b + 1);
  if (!v.facts.empty() && v.facts.back() == '\n') v.facts.pop_back();
  return v;
}

// A download folder root owns with mode 0755 (as an installer made it),
// diagnosed by an ordinary user: the write test is denied. A folder of the
// user's own passes, so the verdict is the closed port's.
TEST(NetworkDoctor, AFolderTheUserMayNotWriteIsDiskDenied) {
  // The closed port is taken before anything starts a thread.
  const Listener closed("", true);
  ASSERT_GT(closed.port(), 0);
  const fs::path tmp = fs::temp_directory_path() / ("doctor-perm-test-" + std::to_string(getpid()));
  fs::create_directories(tmp / "root-owned");
  fs::create_directories(tmp / "users");
  ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
  ASSERT_EQ(chmod((tmp / "root-owned").c_str(), 0755), 0);
  ASSERT_EQ(chown((tmp / "users").c_str(), kUser, kUser), 0);
  struct UserRow {
    const char* what;
    fs::path folder, reached;
    std::string expected;
  };
  const UserRow rows[] = {
      {"a root-owned 0755 download folder", tmp / "root-owned", tmp / "root-owned", "disk_denied"},
      {"a folder to be made in a root-owned 0755 folder", tmp / "root-owned" / "downloads", tmp / "root-owned",
       "disk_denied"},
      {"a folder of the user's own", tmp / "users", tmp / "users", "refused"},
  };
  for (const UserRow& row : rows) {
    Checkup c;
    c.url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/files/pkg.7z";
    c.folder = row.folder.string();
    c.needed_bytes = 1000;
    c.budget_ms = 2000;
    const Verdict v = DiagnoseAsUser(c, row.reached);
    std::printf("%-50s %-12s %s\n", row.what, v.code.c_str(), v.facts.c_str());
    EXPECT_EQ(v.code, row.expected) << row.what << ": " << v.facts;
    EXPECT_EQ(v.advice, AdviceFor(row.expected)) << row.what;
    EXPECT_FALSE(v.advice.empty()) << row.what;
  }
  EXPECT_TRUE(fs::is_empty(tmp / "root-owned")) << "nothing was made where the user may not write";
  EXPECT_TRUE(fs::is_empty(tmp / "users")) << "the write test left its file";
  fs::remove_all(tmp);
}

// Runs fn in a child process as uid; true when it returned true.
bool AsUser(uid_t uid, const std::function<bool()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(9);
    _exit(fn() ? 0 : 1);
  }
  if (pid < 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A download folder in which every user may make files (root's,
// world-writable and sticky, as /tmp is), which an ordinary user's run may
// take (an elevated one refuses it): what another user planted there at
// any name is never written through by the user's doctor, and its write
// test passes on a new file of its own, which it removes.
TEST(NetworkDoctor, TheWriteTestNeverWritesThroughWhatAnotherUserPlanted) {
  constexpr uid_t kOther = 61023;  // another ordinary user without an account
  const Listener closed("", true);
  ASSERT_GT(closed.port(), 0);
  const fs::path tmp = fs::temp_directory_path() / ("doctor-plant-test-" + std::to_string(getpid()));
  fs::remove_all(tmp);
  const fs::path shared = tmp / "shared";
  const fs::path home = tmp / "home";
  fs::create_directories(shared);
  fs::create_directories(home);
  ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chown(home.c_str(), kUser, kUser), 0);
  std::string why;
  EXPECT_FALSE(platform::OnlyAdministratorsCanChangeOrMake(shared, &why)) << "an elevated run refuses it";
  const fs::path victim = home / "keep.txt";
  ASSERT_TRUE(AsUser(kUser, [&] {
    std::FILE* f = std::fopen(victim.c_str(), "w");
    return f && std::fputs("keep", f) >= 0 && std::fclose(f) == 0;
  }));

  struct Plant {
    const char* what;
    std::function<bool(const fs::path&)> make;
  };
  const Plant plants[] = {
      {"a link to the user's file", [&](const fs::path& at) { return symlink(victim.c_str(), at.c_str()) == 0; }},
      {"a link to a name not yet taken",
       [&](const fs::path& at) { return symlink((home / "made-through").c_str(), at.c_str()) == 0; }},
      {"a file of the other user's",
       [](const fs::path& at) {
         const int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
         return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0;
       }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    const fs::path planted = shared / ".velnora-doctor-write-test";
    ASSERT_TRUE(AsUser(kOther, [&] { return plant.make(planted); }));
    Checkup c;
    c.url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/files/pkg.7z";
    c.folder = shared.string();
    c.needed_bytes = 1000;
    c.budget_ms = 2000;
    const Verdict v = DiagnoseAsUser(c, shared);
    EXPECT_EQ(v.code, "refused") << v.facts;
    std::error_code ec;
    EXPECT_EQ(fs::file_size(victim, ec), 4u);
    EXPECT_FALSE(fs::exists(home / "made-through"));
    // Only the planted entry is left, as it was.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(shared)) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{planted});
    struct stat st {};
    ASSERT_EQ(lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_TRUE(S_ISLNK(st.st_mode) || st.st_size == 0) << st.st_size;
    fs::remove(planted);
  }
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace doctor
