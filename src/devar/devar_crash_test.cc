// Crash safety: devar-get is killed outright (SIGKILL; TerminateProcess on
// Windows) at random moments of a throttled multi-connection download and
// started again, several times. The final file must equal the source, and
// after each kill the bytes fetched again must stay within what arrived
// since the last index save (polled here from the index file and the
// server's byte counter). Kill cycles against a
// server that drops connections, an index left by a finished run, and a
// second downloader of the same target never end in a wrong file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "devar/file_digest.h"
#include "devar/target_file.h"
#include "tests/support/child_process.h"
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

// Runs devar-get to its end (at most 120 s); its exit code (-1 when it had
// to be killed) and, in *out, its output, kept in the file log.
int RunDevarGet(const std::vector<std::string>& args, const fs::path& log, std::string* out = nullptr) {
  test::ChildProcess run(args, log);
  const int code = run.Wait(std::chrono::seconds(120)).value_or(-1);
  if (out) *out = test::ReadProgramOutput(log);
  return code;
}

// Kills a started program outright once file exists and the time after has
// passed.
void KillWhenFileAppears(test::ChildProcess& run, const fs::path& file, std::chrono::milliseconds after) {
  test::WaitFor([&] { return fs::exists(file); });
  std::this_thread::sleep_for(after);
  run.Kill();
}

// A run killed between moving its finished file to the target and removing
// the index leaves an index that counts every byte. The next run cannot
// resume from it (its temporary file is gone) and plans afresh; when that run
// is killed before its first save, the old counts must not vouch for the new
// file's zeros.
TEST(DevarCrash, AnIndexLeftByAFinishedRunNeverVouchesForAFreshFile) {
  test::TempPrefix prefix;
  test::Devserver server;
  ASSERT_TRUE(server.ok());
  constexpr int64_t kSize = 6 << 20;
  const std::string data = testing::RandomBytes(kSize, 7);
  server.PutFile("pkg.7z", data);
  const fs::path dir = prefix.dir() / "out";
  fs::create_directories(dir);
  const fs::path target = dir / "pkg.7z";
  // Slow enough that the kill comes long before the end.
  const std::string url = server.FileUrl("pkg.7z", "rate=2000000");
  const std::vector<std::string> args = {"devar-get", "--threads", "2", "--slice-size", std::to_string(1 << 20),
                                         "--ca",      server.ca(), url, target.string()};
  // What the finished run left: the target and an index counting all of a
  // temporary file that is gone.
  std::ofstream(target, std::ios::binary) << data;
  nlohmann::json slices = nlohmann::json::array();
  for (int64_t begin = 0, i = 1; begin < kSize; begin += 1 << 20, ++i) {
    slices.push_back({{"index", i}, {"begin", begin}, {"end", begin + (1 << 20) - 1}, {"capacity", 1 << 20}});
  }
  const nlohmann::json doc = {{"update_time", 0},
                              {"file_size", kSize},
                              {"content_md5", ""},
                              {"url", url},
                              {"redirect_url", url},
                              {"target_tmp_file_path", platform::WindowsPath(target) + ".temp"},
                              {"slices", slices}};
  std::ofstream(dir / "pkg.7z.dvindex", std::ios::binary) << "DEVAR:SEGMENT-FILE-INDEX(2.0)" + doc.dump();
  test::ChildProcess run(args);
  ASSERT_TRUE(run.started());
  KillWhenFileAppears(run, dir / "pkg.7z.temp", std::chrono::milliseconds(300));
  bool valid = true;
  EXPECT_LT(IndexedBytes(dir / "pkg.7z.dvindex", &valid), kSize) << "the old counts survived the fresh plan";
  std::string out;
  EXPECT_EQ(RunDevarGet(args, prefix.dir() / "run.log", &out), 0) << out;
  EXPECT_FALSE(out.find("All of slices have been downloaded.") != std::string::npos) << out;
  EXPECT_TRUE(testing::ReadFile(target) == data) << "the final file differs from the source";
}

// A second downloader of a target that one is downloading says so and leaves
// the files alone: no request, no write; the first ends with the right file.
TEST(DevarCrash, ASecondDownloaderOfTheSameTargetIsRefused) {
  test::TempPrefix prefix;
  test::Devserver server;
  ASSERT_TRUE(server.ok());
  const std::string data = testing::RandomBytes(8 << 20, 11);
  server.PutFile("pkg.7z", data);
  const fs::path dir = prefix.dir() / "out";
  fs::create_directories(dir);
  const fs::path target = dir / "pkg.7z";
  const std::vector<std::string> args = {"devar-get", "--threads", "2", "--ca", server.ca(),
                                         server.FileUrl("pkg.7z", "rate=1000000"), target.string()};
  test::ChildProcess first(args, prefix.dir() / "first.log");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(dir / "pkg.7z.temp"); }));
  // Another spelling of the same file: through its folder's "..".
  std::vector<std::string> second = args;
  second.back() = (dir / ".." / "out" / "pkg.7z").string();
  std::string out;
  EXPECT_EQ(RunDevarGet(second, prefix.dir() / "second.log", &out), static_cast<int>(Result::ALREADY_DOWNLOADING))
      << out;
  EXPECT_NE(out.find("Target file is being downloaded by another downloader.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("result: ALREADY_DOWNLOADING"), std::string::npos) << out;
  EXPECT_EQ(testing::Stats(server, "pkg.7z")["head_requests"], 1) << "the second one asked the server";
  EXPECT_EQ(first.Wait(std::chrono::seconds(120)), std::optional<int>(0))
      << test::ReadProgramOutput(prefix.dir() / "first.log");
  EXPECT_TRUE(testing::ReadFile(target) == data) << "the final file differs from the source";
}

// Kill cycles through a server that drops every third connection at a random
// point: each cycle kills devar-get three times at random moments 0.1-0.9 s
// in, then runs it to the end (again after a final run that failed) and
// compares the file byte for byte. tools/devar-get/kill_cycles.sh runs the
// long series.
TEST(DevarCrash, KillCyclesThroughADroppingServerNeverEndInAWrongFile) {
  test::TempPrefix prefix;
  test::Devserver server({}, true);
  ASSERT_TRUE(server.ok());
  constexpr int kCycles = 6;
  const std::string data = testing::RandomBytes(32 << 20, 13);
  server.PutFile("pkg.bin", data);
  const fs::path dir = prefix.dir() / "out";
  fs::create_directories(dir);
  const fs::path target = dir / "pkg.bin";
  const std::vector<std::string> args = {"devar-get", "--quiet", "--threads", "4",
                                         server.http_base() + "/files/pkg.bin?drop_every=3", target.string()};
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::printf("seed %u\n", seed);
  std::uniform_int_distribution<int> kill_after_ms(100, 900);
  int wrong = 0, failed_finals = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (const char* suffix : {"", ".temp", ".dvindex"}) fs::remove(dir / ("pkg.bin" + std::string(suffix)));
    for (int k = 0; k < 3; ++k) {
      test::ChildProcess run(args);
      ASSERT_TRUE(run.started());
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(rng)));
      run.Kill();
    }
    int code = -1;
    std::string out;
    for (int run = 0; run < 5 && code != 0; ++run) {
      code = RunDevarGet(args, prefix.dir() / "final.log", &out);
      if (code != 0) ++failed_finals;
    }
    ASSERT_EQ(code, 0) << "cycle " << cycle << ": " << out;
    if (testing::ReadFile(target) != data) ++wrong;
    EXPECT_FALSE(fs::exists(dir / "pkg.bin.temp"));
    EXPECT_FALSE(fs::exists(dir / "pkg.bin.dvindex"));
  }
  std::printf("cycles %d, wrong files %d, failed final runs run again %d\n", kCycles, wrong, failed_finals);
  EXPECT_EQ(wrong, 0);
}

// A resumed download checks the bytes its index claims. A download killed
// half-way gets 100 bytes damaged in what its index says is in the file (or,
// in the last row, its index loses the digests, as one of an earlier build
// has none); each run from that state fetches the missing bytes plus the
// damaged chunks alone and ends with the right MD5.
TEST(DevarCrash, DamagedBytesInAResumedFileAreFetchedAgainAlone) {
  test::TempPrefix prefix;
  test::Devserver server;
  ASSERT_TRUE(server.ok());
  constexpr int64_t kSize = 24 << 20;
  constexpr int64_t kChunk = 1 << 20;
  const std::string data = testing::RandomBytes(kSize, 5);
  server.PutFile("pkg.7z", data);
  const fs::path dir = prefix.dir() / "out";
  fs::create_directories(dir);
  std::ofstream(dir / "source", std::ios::binary) << data;
  std::string md5;
  {
    TargetFile source(platform::WindowsPath(dir / "source"));
    StopEvent stop;
    stop.Clear();
    ASSERT_EQ(FileDigest(source, 0, stop, &md5), Result::SUCCESSED);
  }
  const fs::path target = dir / "pkg.7z";
  const fs::path index = dir / "pkg.7z.dvindex";
  const fs::path temp = dir / "pkg.7z.temp";
  const std::vector<std::string> args = {"devar-get", "--threads", "4", "--slice-size", std::to_string(4 << 20),
                                         "--save-seconds", "0.5", "--hash", "md5:" + md5, "--ca", server.ca(),
                                         server.FileUrl("pkg.7z", "rate=1000000"), target.string()};
  auto served = [&] { return testing::Stats(server, "pkg.7z")["body_bytes"].get<int64_t>(); };

  // Killed once at least a third is saved and every slice in transfer holds
  // more than two chunks.
  test::ChildProcess first(args);
  ASSERT_TRUE(first.started());
  nlohmann::json saved;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        bool valid = true;
        if (IndexedBytes(index, &valid) < kSize / 3 || !valid) return false;
        saved = nlohmann::json::parse(testing::ReadFile(index).substr(29));
        for (const auto& s : saved["slices"]) {
          const int64_t c = s["capacity"];
          if (c > 0 && c < 2 * kChunk + 200) return false;
        }
        return true;
      },
      std::chrono::seconds(60)));
  ASSERT_TRUE(first.Kill()) << "the download ended before the kill";
  const std::string saved_temp = testing::ReadFile(temp);
  const std::string saved_index = testing::ReadFile(index);
  saved = nlohmann::json::parse(saved_index.substr(29));
  // A slice that was in transfer: its last chunk is partial.
  nlohmann::json slice;
  for (const auto& s : saved["slices"]) {
    if (s["capacity"].get<int64_t>() % kChunk != 0) slice = s;
  }
  ASSERT_FALSE(slice.is_null()) << saved_index;
  const int64_t begin = slice["begin"], capacity = slice["capacity"];
  int64_t missing = kSize;
  for (const auto& s : saved["slices"]) missing -= s["capacity"].get<int64_t>();

  struct Row {
    const char* what;
    int64_t damage_at;  // 100 bytes from here; -1 none
    bool strip_digests;
    int damaged_chunks;
  };
  const Row rows[] = {
      {"across a chunk border", begin + kChunk - 50, false, 2},
      {"inside a chunk with good ones after it", begin + kChunk + kChunk / 2, false, 1},
      {"in the partial last chunk", begin + capacity - 100, false, 1},
      {"no damage", -1, false, 0},
      {"an index without digests", -1, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(target);
    std::string damaged = saved_temp;
    if (row.damage_at >= 0) {
      for (int64_t i = row.damage_at; i < row.damage_at + 100; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    }
    std::ofstream(temp, std::ios::binary) << damaged;
    nlohmann::json doc = saved;
    if (row.strip_digests) {
      doc.erase("chunk_digest");
      doc.erase("chunk_size");
      for (auto& s : doc["slices"]) s.erase("chunks");
    }
    std::ofstream(index, std::ios::binary) << "DEVAR:SEGMENT-FILE-INDEX(2.0)" + doc.dump();
    const int64_t served_before = served();
    std::string out;
    ASSERT_EQ(RunDevarGet(args, prefix.dir() / "resumed.log", &out), 0) << out;
    const int64_t fetched = served() - served_before;
    int reported = 0;
    for (size_t at = out.find("does not match its digest"); at != std::string::npos;
         at = out.find("does not match its digest", at + 1)) {
      ++reported;
    }
    std::printf("%s: missing %lld, fetched %lld, damaged chunks %d\n", row.what, static_cast<long long>(missing),
                static_cast<long long>(fetched), reported);
    EXPECT_EQ(reported, row.damaged_chunks) << out;
    EXPECT_NE(out.find("Hash check passed."), std::string::npos) << out;
    EXPECT_TRUE(testing::ReadFile(target) == data) << "the final file differs from the source";
    // The missing bytes and the damaged chunks; a transfer that gave the end
    // of its range to an idle connection may have had a little more in flight.
    EXPECT_GE(fetched, missing);
    EXPECT_LE(fetched, missing + row.damaged_chunks * kChunk + 4 * (256 << 10)) << out;
  }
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
    test::ChildProcess run(args);
    ASSERT_TRUE(run.started());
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
    ASSERT_TRUE(run.Kill()) << "the download ended before the kill";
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
  test::ChildProcess last(args);
  ASSERT_TRUE(last.started());
  EXPECT_EQ(last.Wait(std::chrono::seconds(120)), std::optional<int>(0));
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
