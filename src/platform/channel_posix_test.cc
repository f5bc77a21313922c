#include "platform/channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kLocal = ChannelNamespace::kLocal;
constexpr auto kGlobal = ChannelNamespace::kGlobal;

std::string Message(int i, size_t size) {
  std::string s = "m" + std::to_string(i) + ":";
  s.resize(size, static_cast<char>('a' + i % 26));
  return s;
}

// Forks a child that runs body and then _exit(0) without unwinding the test.
template <typename F>
pid_t Fork(F body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  return pid;
}

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST(ChannelTest, RoundTripKeepsBytesAndOrder) {
  test::TempPrefix prefix;
  ChannelReceiver rx;
  ASSERT_TRUE(rx.Connect(kLocal, "Installer"));
  ChannelSender tx;
  ASSERT_TRUE(tx.Connect(kLocal, "installer"));  // names ignore case
  const std::string binary("a\0b\xff", 4);
  EXPECT_TRUE(tx.Send(binary));
  EXPECT_TRUE(tx.Send(Message(1, 16 << 10)));
  EXPECT_EQ(rx.Receive(1000), binary);
  EXPECT_EQ(rx.Receive(1000), Message(1, 16 << 10));
  EXPECT_EQ(rx.Receive(20), "");
}

TEST(ChannelTest, InterruptEndsAWaitingReceive) {
  test::TempPrefix prefix;
  ChannelReceiver rx;
  ASSERT_TRUE(rx.Connect(kLocal, "Installer"));
  std::string got = "unset";
  std::thread waiter([&] { got = rx.Receive(600000); });
  std::this_thread::sleep_for(50ms);
  rx.Interrupt();
  waiter.join();
  EXPECT_EQ(got, "");
}

TEST(ChannelTest, SendFailsWithoutReceiver) {
  test::TempPrefix prefix;
  ChannelSender tx;
  EXPECT_FALSE(tx.Connect(kLocal, "Nobody"));
  EXPECT_FALSE(tx.Send("x"));

  auto rx = std::make_unique<ChannelReceiver>();
  ASSERT_TRUE(rx->Connect(kLocal, "Gone"));
  ASSERT_TRUE(tx.Connect(kLocal, "Gone"));
  EXPECT_TRUE(tx.Send("x"));
  rx.reset();
  EXPECT_FALSE(tx.Send("x"));
  ChannelSender late;
  EXPECT_FALSE(late.Connect(kLocal, "Gone"));
}

TEST(ChannelTest, OneReceiverAtATime) {
  test::TempPrefix prefix;
  ChannelReceiver first, second;
  ASSERT_TRUE(first.Connect(kLocal, "AppStore"));
  EXPECT_FALSE(second.Connect(kLocal, "AppStore"));
  first.Disconnect();
  EXPECT_TRUE(second.Connect(kLocal, "AppStore"));
}

TEST(ChannelTest, RejectsEmptyAndOversizeMessages) {
  test::TempPrefix prefix;
  ChannelReceiver rx;
  ASSERT_TRUE(rx.Connect(kLocal, "Installer"));
  ChannelSender tx;
  ASSERT_TRUE(tx.Connect(kLocal, "Installer"));
  EXPECT_FALSE(tx.Send(""));
  EXPECT_FALSE(tx.Send(std::string(kChannelMaxMessage + 1, 'x')));
  EXPECT_TRUE(tx.Send(std::string(kChannelMaxMessage, 'x')));
  EXPECT_EQ(rx.Receive(1000).size(), kChannelMaxMessage);
}

TEST(ChannelTest, FullQueueDropsOldest) {
  test::TempPrefix prefix;
  ChannelReceiver rx;
  ASSERT_TRUE(rx.Connect(kLocal, "Installer"));
  ChannelSender tx;
  ASSERT_TRUE(tx.Connect(kLocal, "Installer"));
  constexpr int kCount = 200;  // about three times the queue
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(tx.Send(Message(i, 16 << 10)));
  EXPECT_GT(rx.dropped(), 0u);
  std::string first = rx.Receive(1000);
  EXPECT_NE(first, Message(0, 16 << 10));
  int received = 1;
  std::string last = first;
  for (std::string m; !(m = rx.Receive(20)).empty(); ++received) last = m;
  EXPECT_EQ(last, Message(kCount - 1, 16 << 10));
  EXPECT_EQ(received + static_cast<int>(rx.dropped()), kCount);
}

TEST(ChannelTest, NamesSeparatePrefixesNamespacesAndUsers) {
  std::string global_a, local_a, odd;
  {
    test::TempPrefix a;
    global_a = ChannelObjectName(kGlobal, "Installer");
    local_a = ChannelObjectName(kLocal, "Installer");
    odd = ChannelObjectName(kLocal, "reply/../x y");
    EXPECT_EQ(local_a, ChannelObjectName(kLocal, "INSTALLER"));
  }
  test::TempPrefix b;
  EXPECT_NE(global_a, local_a);
  EXPECT_NE(global_a, ChannelObjectName(kGlobal, "Installer"));
  EXPECT_NE(local_a.find("-l" + std::to_string(SessionUserId()) + "-"), std::string::npos);
  EXPECT_EQ(odd.find('/', 1), std::string::npos);

  // A reply channel name from a peer with slashes still works.
  ChannelReceiver rx;
  ASSERT_TRUE(rx.Connect(kLocal, "reply/../x y"));
  ChannelSender tx;
  ASSERT_TRUE(tx.Connect(kLocal, "reply/../x y"));
  EXPECT_TRUE(tx.Send("ok"));
  EXPECT_EQ(rx.Receive(1000), "ok");
  // Global and Local channels of one name are different channels.
  ChannelSender global;
  EXPECT_FALSE(global.Connect(kGlobal, "reply/../x y"));
}

// Drops the (forked, root) process to a user id of its own; _exit(9) when
// that fails.
void BecomeUser(uid_t uid) {
  if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(9);
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An installer elevated by a user and that user's unelevated programs reach
// each other both ways; a program of another ordinary user reaches neither.
TEST(ChannelTest, ElevatedProcessAndItsUsersProgramsTalkOthersCannot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  test::TempPrefix prefix;
  constexpr uid_t kUser = 61001, kOther = 61002;  // throw-away users of this test
  test::ScopedEnv elevated_by("SUDO_UID", "61001");
  ASSERT_EQ(SessionUserId(), kUser);

  // The user's unelevated receiver hears the elevated process's Local copy.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t sdk = Fork([&] {
    BecomeUser(kUser);
    ChannelReceiver rx;
    if (!rx.Connect(kLocal, "PcqvrSdk")) _exit(2);
    if (write(ready[1], "r", 1) != 1) _exit(3);
    _exit(rx.Receive(10000) == "state" ? 0 : 4);
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ChannelSender to_sdk;
  ASSERT_TRUE(to_sdk.Connect(kLocal, "PcqvrSdk"));
  EXPECT_TRUE(to_sdk.Send("state"));
  EXPECT_EQ(ExitCode(sdk), 0);

  // The elevated receiver's Global channel takes the user's messages only.
  ChannelReceiver installer;
  ASSERT_TRUE(installer.Connect(kGlobal, "Installer"));
  struct stat st {};
  ASSERT_EQ(stat(("/dev/shm" + ChannelObjectName(kGlobal, "Installer")).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto send_as = [](uid_t uid) {
    return ExitCode(Fork([uid] {
      BecomeUser(uid);
      ChannelSender tx;
      if (!tx.Connect(kGlobal, "Installer")) _exit(5);
      _exit(tx.Send("pause from " + std::to_string(uid)) ? 0 : 6);
    }));
  };
  EXPECT_EQ(send_as(kUser), 0);
  EXPECT_EQ(installer.Receive(5000), "pause from 61001");
  EXPECT_EQ(send_as(kOther), 5);
  EXPECT_EQ(installer.Receive(200), "");
  close(ready[0]);
  close(ready[1]);
}

TEST(ChannelTest, ObjectIsForTheOwnerOnly) {
  test::TempPrefix prefix;
  test::ScopedEnv root_session("SUDO_UID", "0");
  for (ChannelNamespace ns : {kLocal, kGlobal}) {
    ChannelReceiver rx;
    ASSERT_TRUE(rx.Connect(ns, "Installer"));
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + ChannelObjectName(ns, "Installer")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
  }
}

TEST(ChannelTest, RefusesObjectOpenedUpToOthers) {
  test::TempPrefix prefix;
  ChannelReceiver rx;
  ASSERT_TRUE(rx.Connect(kLocal, "Installer"));
  std::string path = "/dev/shm" + ChannelObjectName(kLocal, "Installer");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ChannelSender tx;
  EXPECT_FALSE(tx.Connect(kLocal, "Installer"));
  rx.Disconnect();
}

TEST(ChannelTest, PacketsCrossProcesses) {
  test::TempPrefix prefix;
  ChannelReceiver rx;
  ASSERT_TRUE(rx.Connect(kGlobal, "Installer"));
  pid_t child = Fork([] {
    ChannelSender tx;
    if (!tx.Connect(kGlobal, "Installer")) _exit(2);
    for (int i = 0; i < 100; ++i)
      if (!tx.Send(Message(i, 200))) _exit(3);
  });
  for (int i = 0; i < 100; ++i) ASSERT_EQ(rx.Receive(5000), Message(i, 200));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ChannelTest, KilledReceiverIsTakenOver) {
  test::TempPrefix prefix;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = Fork([&] {
    ChannelReceiver rx;
    if (!rx.Connect(kLocal, "Installer")) _exit(2);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(3);
    for (;;) rx.Receive(60000);  // killed while waiting
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ChannelSender tx;
  ASSERT_TRUE(tx.Connect(kLocal, "Installer"));
  EXPECT_TRUE(tx.Send("to the child"));
  std::this_thread::sleep_for(50ms);  // let the child take it and wait again
  KillAndReap(child);

  EXPECT_FALSE(tx.Send("nobody holds it"));
  ChannelReceiver rx;
  ASSERT_TRUE(rx.Connect(kLocal, "Installer"));
  EXPECT_TRUE(tx.Send("after takeover"));
  EXPECT_EQ(rx.Receive(2000), "after takeover");
}

TEST(ChannelTest, SendersKilledMidSendLeaveChannelUsable) {
  test::TempPrefix prefix;
  ChannelReceiver rx;
  ASSERT_TRUE(rx.Connect(kLocal, "Installer"));
  for (int round = 0; round < 16; ++round) {
    pid_t child = Fork([] {
      ChannelSender tx;
      if (!tx.Connect(kLocal, "Installer")) _exit(2);
      for (int i = 0;; ++i) tx.Send(Message(i, 1000 + (i * 7919) % (200 << 10)));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 3));
    KillAndReap(child);
    // Whatever the killed sender left, a fresh message still arrives whole.
    ChannelSender tx;
    ASSERT_TRUE(tx.Connect(kLocal, "Installer"));
    ASSERT_TRUE(tx.Send("marker"));
    bool seen = false;
    for (int i = 0; i < 100000 && !seen; ++i) {
      std::string m = rx.Receive(2000);
      ASSERT_FALSE(m.empty());
      seen = m == "marker";
      if (!seen) {
        ASSERT_EQ(m, Message(std::stoi(m.substr(1)), m.size()));
      }
    }
    EXPECT_TRUE(seen);
  }
}

// Another local user makes the elevated installer's Global channel before
// it does: the elevated sender does not take it for the installer's.
TEST(ChannelTest, ElevatedSenderRefusesAGlobalObjectOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  test::TempPrefix prefix;
  test::ScopedEnv elevated_by("SUDO_UID", "61001");
  constexpr uid_t kOther = 61002;
  const std::string object = ChannelObjectName(kGlobal, "Installer");
  EXPECT_EQ(ExitCode(Fork([&] {
              BecomeUser(kOther);
              const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
              if (fd < 0 || ftruncate(fd, 4096 + kChannelQueueBytes) != 0) _exit(2);
            })),
            0);
  ChannelSender tx;
  EXPECT_FALSE(tx.Connect(kGlobal, "Installer"));
  ChannelReceiver rx;
  EXPECT_FALSE(rx.Connect(kGlobal, "Installer"));
  shm_unlink(object.c_str());
}

// The session's user may post to the elevated installer's Global channel,
// whose object it owns and can write. Whatever it writes into the object,
// the elevated ends neither wait without bound nor misread: holding the
// ring's lock (its own live pid in the lock word) makes a send fail within
// a bound; garbage in the header is taken for a dead holder and cleared.
TEST(ChannelTest, TheSessionUserCannotStallOrBreakTheElevatedEnds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  test::TempPrefix prefix;
  constexpr uid_t kUser = 61001;
  test::ScopedEnv elevated_by("SUDO_UID", "61001");
  ChannelReceiver installer;
  ASSERT_TRUE(installer.Connect(kGlobal, "Installer"));
  const std::string object = ChannelObjectName(kGlobal, "Installer");
  enum class Attack { kHoldLock, kGarbage };
  for (const Attack attack : {Attack::kHoldLock, Attack::kGarbage}) {
    SCOPED_TRACE(attack == Attack::kHoldLock ? "holds the lock" : "garbage header");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t user = Fork([&] {
      BecomeUser(kUser);
      const int fd = shm_open(object.c_str(), O_RDWR, 0);
      void* map = fd < 0 ? MAP_FAILED : mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (map == MAP_FAILED) _exit(2);
      auto* bytes = static_cast<unsigned char*>(map);
      if (attack == Attack::kHoldLock) {
        // Right after the 8-byte magic: the lock word (and, in a layout
        // with a pthread mutex there, the mutex's owner field).
        const uint32_t me = static_cast<uint32_t>(getpid());
        std::memcpy(bytes + 8, &me, sizeof me);
      } else {
        std::memset(bytes + 8, 0xff, 4096 - 8);
      }
      if (write(ready[1], "r", 1) != 1) _exit(3);
      pause();
    });
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    // The elevated ends, in a child of their own so that a stall shows as
    // the alarm's signal instead of a hung test.
    const int code = ExitCode(Fork([&] {
      alarm(10);
      ChannelSender tx;
      if (!tx.Connect(kGlobal, "Installer")) _exit(2);
      const bool sent = tx.Send("state");
      const std::string got = installer.Receive(300);
      if (attack == Attack::kHoldLock) _exit(!sent && got.empty() ? 0 : 4);
      _exit(sent && got == "state" ? 0 : 5);
    }));
    EXPECT_EQ(code, 0);
    KillAndReap(user);
    // With the user's process gone, its hold is taken over.
    ChannelSender tx;
    ASSERT_TRUE(tx.Connect(kGlobal, "Installer"));
    EXPECT_TRUE(tx.Send("after"));
    EXPECT_EQ(installer.Receive(2000), "after");
  }
}

// The session's user can shrink the object handed over to it (ftruncate).
// The elevated ends then see a failed send and an empty receive instead of
// a SIGBUS, and the receiver gives the channel its size back.
TEST(ChannelTest, AnObjectShrunkByTheSessionUserEndsNoElevatedProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
#if defined(__SANITIZE_THREAD__)
  // A store into a mapping shrunk under it ends a ThreadSanitizer process by
  // SIGBUS before the program's own handler runs (also in a 20-line program
  // with nothing but sigaction, mmap, ftruncate and one store).
  GTEST_SKIP() << "ThreadSanitizer never hands a fault's SIGBUS to the program's handler";
#endif
  test::TempPrefix prefix;
  constexpr uid_t kUser = 61002;
  test::ScopedEnv elevated_by("SUDO_UID", "61002");
  ChannelReceiver installer;
  ASSERT_TRUE(installer.Connect(kGlobal, "Installer"));
  ChannelSender tx;
  ASSERT_TRUE(tx.Connect(kGlobal, "Installer"));
  ASSERT_TRUE(tx.Send("queued"));
  const std::string object = ChannelObjectName(kGlobal, "Installer");
  const int shrunk = ExitCode(Fork([&] {
    BecomeUser(kUser);
    const int fd = shm_open(object.c_str(), O_RDWR, 0);
    _exit(fd >= 0 && ftruncate(fd, 0) == 0 ? 0 : 2);
  }));
  ASSERT_EQ(shrunk, 0);
  // The elevated ends in a child of their own, so that a SIGBUS shows as
  // its end instead of the test's.
  const int code = ExitCode(Fork([&] {
    alarm(10);
    if (tx.Send("lost")) _exit(4);
    if (!installer.Receive(300).empty()) _exit(5);
    if (!tx.Send("after")) _exit(6);
    _exit(installer.Receive(2000) == "after" ? 0 : 7);
  }));
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace platform
