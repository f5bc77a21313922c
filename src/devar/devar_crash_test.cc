// Crash safety: devar-get is killed with SIGKILL at random moments of a
// throttled multi-connection download and started again, several times. The
// final file must equal the source, and after each kill the bytes fetched
// again must stay within what arrived since the last index save (polled here
// from the index file and the server's byte counter).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "tests/support/devar_runs.h"
#include "tests/support/process.h"

namespace devar {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int64_t IndexedBytes(const fs::path& index, bool* valid) {
  *valid = true;
  if (!fs::exists(index)) return 0;
  const std::string text = testing::ReadFile(index);
  if (text.compare(0, 29, "DEVAR:SEGMENT-FILE-INDEX(2.0)") != 0) return *valid = false, 0;
  const auto doc = nlohmann::json::parse(text.substr(29), nullptr, false);
  if (!doc.is_object()) return *valid = false, 0;
  int64_t sum = 0;
  for (const auto& s : doc["slices"]) sum += s["capacity"].get<int64_t>();
  return sum;
}

TEST(DevarCrash, KilledAtRandomMomentsResumesWithinTheSavedState) {
  test::TempPrefix prefix;
  test::Devserver server;
  ASSERT_TRUE(server.ok());
  constexpr int64_t kSize = 40 << 20;
  constexpr int64_t kRate = 300000;  // per connection
  constexpr int kThreads = 4;
  const std::string data = testing::RandomBytes(kSize, 42);
  server.PutFile("pkg.7z", data);
  const fs::path dir = prefix.dir() / "out";
  fs::create_directories(dir);
  const fs::path target = dir / "pkg.7z";
  const fs::path index = dir / "pkg.7z.dvindex";
  const std::vector<std::string> args = {"devar-get", "--threads", std::to_string(kThreads), "--slice-size",
                                         std::to_string(4 << 20), "--ca", server.ca(),
                                         server.FileUrl("pkg.7z", "rate=" + std::to_string(kRate)), target.string()};
  auto served = [&] { return testing::Stats(server, "pkg.7z")["body_bytes"].get<int64_t>(); };

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::printf("seed %u\n", seed);
  // Anything fetched after the last save may be lost; the poll adds up to
  // 150 ms of lag and each connection may hold a socket buffer in flight.
  const int64_t slack = kThreads * (kRate / 5 + (1 << 20));
  int64_t total_refetched = 0;
  for (int round = 0; round < 4; ++round) {
    bool valid = true;
    const int64_t saved_before = IndexedBytes(index, &valid);
    const int64_t served_before = served();
    const pid_t pid = test::Spawn(args, {.out = test::Streams::kNull});
    ASSERT_GT(pid, 0);
    const auto start = Clock::now();
    // Somewhere in the first three quarters of what is left to fetch (all
    // connections busy to the end), so that the kill comes before the end.
    const int64_t left_ms = (kSize - saved_before) * 1000 / (kThreads * kRate);
    std::uniform_int_distribution<int64_t> kill_after_ms(1000, std::clamp<int64_t>(left_ms * 3 / 4, 1000, 16000));
    const auto kill_at = start + std::chrono::milliseconds(kill_after_ms(rng));
    int64_t served_at_save = served_before;
    std::string last_index = fs::exists(index) ? testing::ReadFile(index) : "";
    int64_t served_now = served_before;
    while (Clock::now() < kill_at) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string now_index = fs::exists(index) ? testing::ReadFile(index) : "";
      served_now = served();
      if (now_index != last_index) {
        last_index = now_index;
        served_at_save = served_now;  // the save happened at most one poll ago
      }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the download ended before the kill";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t fetched = served() - served_before;
    const int64_t saved_after = IndexedBytes(index, &valid);
    ASSERT_TRUE(valid) << "index unreadable after a kill";
    const int64_t refetch = fetched - (saved_after - saved_before);
    const int64_t allowed = served_now - served_at_save;
    std::printf("kill %d after %lld ms: fetched %lld, saved %lld -> %lld, lost %lld, since last save %lld\n", round,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()),
                static_cast<long long>(fetched), static_cast<long long>(saved_before),
                static_cast<long long>(saved_after), static_cast<long long>(refetch), static_cast<long long>(allowed));
    EXPECT_GE(saved_after, saved_before);
    EXPECT_LE(refetch, allowed + slack);
    total_refetched += refetch;
  }
  const int64_t served_before = served();
  bool valid = true;
  const int64_t saved = IndexedBytes(index, &valid);
  const pid_t pid = test::Spawn(args, {.out = test::Streams::kNull});
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The missing bytes, plus what a transfer that gave the end of its range to
  // an idle connection had in flight when it stopped at its new end.
  EXPECT_GE(served() - served_before, kSize - saved);
  EXPECT_LE(served() - served_before, kSize - saved + slack) << "the last run fetched more than the missing bytes";
  EXPECT_TRUE(testing::ReadFile(target) == data) << "final file differs from the source";
  EXPECT_FALSE(fs::exists(index));
  EXPECT_FALSE(fs::exists(dir / "pkg.7z.temp"));
  std::printf("file %lld bytes, served %lld in all, fetched again %lld\n", static_cast<long long>(kSize),
              static_cast<long long>(served()), static_cast<long long>(total_refetched));
}

}  // namespace
}  // namespace devar
