#include "devar/devar.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/devar_runs.h"
#include "devar/slice_manager.h"

namespace devar {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::RandomBytes;
using testing::ReadFile;
using testing::Stats;
using testing::Wait;

// The target as the downloader takes it, a Windows path. Checks on disk go through Host(), which
// maps it to the host's file system.
constexpr char kTarget[] = "C:\\Component\\pkg.7z";

class DevarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The downloads' folder starts empty: without a prefix (Windows) it is
    // the machine's own and the case before left its files there.
    RemoveTargetFolder();
    ASSERT_TRUE(server_.ok());
    devar_.options().ca_file = server_.ca();
    // Sanitizer builds on a busy machine can take seconds for a TLS handshake.
    devar_.options().network_conn_timeout = 30000;
  }
  void TearDown() override { RemoveTargetFolder(); }
  void RemoveTargetFolder() const {
    std::error_code ec;
    fs::remove_all(Host().parent_path(), ec);
  }
  fs::path Host(const std::string& suffix = "") const { return platform::HostPath(std::string(kTarget) + suffix); }
  Result Get(const std::string& url) { return Wait(devar_.start(url, kTarget)); }
  void ExpectOnlyTarget(const std::string& bytes) {
    EXPECT_TRUE(ReadFile(Host()) == bytes) << "target differs from the source";
    EXPECT_FALSE(fs::exists(Host(".temp")));
    EXPECT_FALSE(fs::exists(Host(".dvindex")));
  }

  // The order of these members matters. lines_ is built from devar_ and has to stay below it, and
  // since destruction runs in reverse, the downloader is gone before the server and the prefix it
  // works with.
  test::TempPrefix prefix_;
  test::Devserver server_;
  Devar devar_;
  Lines lines_{devar_};
};

TEST_F(DevarTest, RefusalsCompleteOnAWorkerThread) {
  // Atomic because the callback writes them on another thread than the one that reads them.
  std::atomic<int> calls{0};
  std::atomic<bool> other_thread{false};
  const auto caller = std::this_thread::get_id();
  auto cb = [&](Result r) {
    EXPECT_EQ(r, Result::INVALID_URL);
    other_thread = std::this_thread::get_id() != caller;
    ++calls;
  };
  EXPECT_EQ(Wait(devar_.start("", kTarget, cb)), Result::INVALID_URL);
  // Read as soon as the future is ready, so the callback must have returned before the result is
  // published. Begin() keeps the same order for runs that got started.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(other_thread);
  // The question mark is not allowed in a Windows file name. Nothing is published as "a", so a run
  // that got as far as the probe would report FETCH_FILE_INFO_FAILED instead.
  EXPECT_EQ(Wait(devar_.start(server_.FileUrl("a"), "C:\\Component\\a?.7z")), Result::INVALID_TARGET_FILE_PATH);

  // A second start while the first runs is refused and leaves it alone.
  const std::string data = RandomBytes(300000, 1);
  server_.PutFile("slow.bin", data);
  // The rate limit keeps the first download running while the second start is tried.
  auto first = devar_.start(server_.FileUrl("slow.bin", "rate=400000"), kTarget);
  // A different target, so the refusal comes from the busy instance and not from the lock on the
  // target file.
  EXPECT_EQ(Wait(devar_.start(server_.FileUrl("slow.bin"), "C:\\Component\\other.7z")), Result::ALREADY_DOWNLOADING);
  EXPECT_EQ(Wait(first), Result::SUCCESSED);
  ExpectOnlyTarget(data);
}

// The result callback may start the next download; the callback that is
// running must live on until it returns.
TEST_F(DevarTest, ResultCallbackMayStartTheNextDownload) {
  server_.PutFile("first.bin", "first");
  server_.PutFile("second.bin", "second");
  // Carries the second download's future out of the callback. It is set by the time the first Wait
  // returns, because the callback finishes before the first result is published.
  std::promise<std::shared_future<Result>> next;
  const std::string second_url = server_.FileUrl("second.bin");
  // The 200 characters are too long for a string's inline buffer and live on the heap. If start()
  // destroyed the closure that is still running, the comparison after it would read freed memory.
  auto chain = [&, words = std::string(200, 'w')](Result r) {
    EXPECT_EQ(r, Result::SUCCESSED);
    next.set_value(devar_.start(second_url, kTarget));
    EXPECT_EQ(words, std::string(200, 'w'));  // the closure is still whole
  };
  EXPECT_EQ(Wait(devar_.start(server_.FileUrl("first.bin"), "C:\\Component\\first.bin", chain)), Result::SUCCESSED);
  EXPECT_EQ(Wait(next.get_future().get()), Result::SUCCESSED);
  ExpectOnlyTarget("second");
}

TEST_F(DevarTest, OnlyHttpAndHttpsAreFollowed) {
  // The file exists and can be read, so the failure below comes from the scheme and not from a
  // missing file.
  std::ofstream(prefix_.dir() / "secret.txt") << "local file";
  EXPECT_EQ(Get("file://" + (prefix_.dir() / "secret.txt").string()), Result::FETCH_FILE_INFO_FAILED);
  EXPECT_FALSE(fs::exists(Host()));
}

// fetch_file_info_retry_times is 1 by default, so the probe loop makes attempts 0 and 1: two HEAD
// requests, two 404 lines and one retry line between them.
TEST_F(DevarTest, ProbeFailureTriesTwiceAndTheInstanceStaysUsable) {
  EXPECT_EQ(Get(server_.FileUrl("missing.bin")), Result::FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(Stats(server_, "missing.bin")["head_requests"], 2);
  EXPECT_EQ(lines_.Count("HTTP response code error, code: 404.\n"), 2);
  EXPECT_EQ(lines_.Count("Fetching file size failed, retry...\n"), 1);
  EXPECT_TRUE(lines_.Has("Fetch file size failed.\n"));
  EXPECT_EQ(devar_.state(), DownloadState::STOPPED);
  // The same URL now succeeds on the same instance, so the failed run left behind neither a lock
  // nor a busy state.
  server_.PutFile("missing.bin", "now here");
  EXPECT_EQ(Get(server_.FileUrl("missing.bin")), Result::SUCCESSED);
  ExpectOnlyTarget("now here");
}

// With a length of 0, Run() creates the empty target and returns before it plans slices, so the
// server sees the probe but no GET.
TEST_F(DevarTest, ZeroLengthFileNeedsNoTransfer) {
  server_.PutFile("empty.bin", "");
  EXPECT_EQ(Get(server_.FileUrl("empty.bin")), Result::SUCCESSED);
  ExpectOnlyTarget("");
  EXPECT_EQ(Stats(server_, "empty.bin")["get_requests"], 0);
}

TEST_F(DevarTest, SegmentedDownloadWithDigestsAndReports) {
  // 25 MiB, planned as two slices of 10485760 bytes and a last one with the remaining 26214400 -
  // 20971520 = 5242880.
  const std::string data = RandomBytes(26214400, 2);
  server_.PutFile("pkg.7z", data);
  devar_.setThreadNumber(4);
  devar_.options().hash_type = 3;
  devar_.options().hash_value = "00";  // wrong on purpose
  // All bytes arrive, but Finish() returns on the digest mismatch before the rename. The temporary
  // file and its index therefore stay for the runs below.
  EXPECT_EQ(Get(server_.FileUrl("pkg.7z")), Result::HASH_VERIFY_NOT_PASS);
  // Both ends of a range are inclusive: the first slice ends at 10485760 - 1 and the next one
  // begins right after it.
  EXPECT_TRUE(lines_.Has("<1> [0~10485759] (10485760), Disk: 0, Buffer: 0\r\n"
                         "<2> [10485760~20971519] (10485760), Disk: 0, Buffer: 0\r\n"
                         "<3> [20971520~26214399] (5242880), Disk: 0, Buffer: 0\r\n"));
  EXPECT_TRUE(lines_.Has("Hash check not pass.\n"));
  EXPECT_FALSE(fs::exists(Host()));
  EXPECT_TRUE(fs::exists(Host(".temp")));
  // One request per slice, and more when an idle connection took over part
  // of a running transfer.
  const int64_t gets = Stats(server_, "pkg.7z")["get_requests"];
  EXPECT_GE(gets, 3);

  // A later run finds the temporary file complete; it is verified again,
  // never moved unchecked.
  lines_.Clear();
  // The index loads and its total equals the file size, so Run() goes straight to Finish() without
  // a transfer and the digest check fails again.
  EXPECT_EQ(Get(server_.FileUrl("pkg.7z")), Result::HASH_VERIFY_NOT_PASS);
  EXPECT_TRUE(lines_.Has("All of slices have been downloaded.\n"));
  EXPECT_TRUE(lines_.Has("Hash check not pass.\n"));
  EXPECT_FALSE(fs::exists(Host()));

  // Without a digest to check, the complete temporary file is only moved.
  lines_.Clear();
  // use_content_md5 is off by default, so with an empty hash_value CompletionCheck() is satisfied
  // by the matching size.
  devar_.options().hash_value.clear();
  EXPECT_EQ(Get(server_.FileUrl("pkg.7z")), Result::SUCCESSED);
  EXPECT_TRUE(lines_.Has("Load exist slice success.\n"));
  EXPECT_TRUE(lines_.Has("All of slices have been downloaded.\n"));
  // An unchanged GET count shows that the two later runs fetched nothing.
  EXPECT_EQ(Stats(server_, "pkg.7z")["get_requests"], gets);
  ExpectOnlyTarget(data);

  // Every digest kind, checked against the server's bytes.
  server_.PutFile("abc.bin", "abc");
  // The published digests of "abc", indexed by hash_type. The MD5 is in upper case and the others
  // in lower case, so the comparison has to ignore case.
  const std::pair<int, const char*> digests[] = {
      {0, "900150983CD24FB0D6963F7D28E17F72"},
      {1, "352441c2"},
      {2, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& [type, value] : digests) {
    lines_.Clear();
    devar_.options().hash_type = type;
    devar_.options().hash_value = value;
    // The target of the run before is still there, so each rename has to replace an existing file.
    EXPECT_EQ(Get(server_.FileUrl("abc.bin")), Result::SUCCESSED) << type;
    EXPECT_TRUE(lines_.Has("Hash check passed.\n"));
  }
  ExpectOnlyTarget("abc");
}

TEST_F(DevarTest, ReportsProgressAndSpeedOnTheirOwnSchedule) {
  const std::string data = RandomBytes(2000000, 3);
  server_.PutFile("slow.bin", data);
  using Clock = std::chrono::steady_clock;
  // Guards what the report callbacks write from other threads. The test takes it as well before it
  // looks at the collected values.
  std::mutex mu;
  std::vector<std::pair<int64_t, int64_t>> progress;
  Clock::time_point first_progress{}, first_speed{};
  int64_t speed_sum = 0;
  const auto started = Clock::now();
  // The empty third argument leaves the result callback unset. The two lambdas after it receive
  // the progress and the speed.
  auto f = devar_.start(
      server_.FileUrl("slow.bin", "rate=1000000"), kTarget, {},
      [&](int64_t total, int64_t done) {
        std::lock_guard<std::mutex> lock(mu);
        if (progress.empty()) first_progress = Clock::now();
        progress.emplace_back(total, done);
      },
      [&](int64_t bps) {
        std::lock_guard<std::mutex> lock(mu);
        // The sum stays 0 until a report carries bytes, so reports of 0 overwrite the time and
        // first_speed ends up as the time of the first report above 0.
        if (speed_sum == 0) first_speed = Clock::now();
        speed_sum += bps;
      });
  EXPECT_EQ(Wait(f), Result::SUCCESSED);
  std::lock_guard<std::mutex> lock(mu);
  // Has to be an ASSERT: front() below is undefined on an empty vector.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front().first, 2000000);
  // The downloaded count may stand still between two reports but must not go back.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].second, progress[i].second);
  EXPECT_GE(first_progress - started, std::chrono::milliseconds(450));
  EXPECT_LT(first_progress - started, std::chrono::milliseconds(5000));
  EXPECT_GE(first_speed - started, std::chrono::milliseconds(950));
  EXPECT_GT(speed_sum, 0);
  // The speed reports together cannot exceed the size of the file unless some bytes were counted
  // twice.
  EXPECT_LE(speed_sum, 2000000);
}

// Without range support the plan is one open slice: index 0, end -1 and a length shown as "*".
// Eight threads change nothing, because there is no second range to ask for.
TEST_F(DevarTest, ServerWithoutRangesGetsOneTransfer) {
  const std::string data = RandomBytes(20000000, 4);
  server_.PutFile("whole.bin", data);
  devar_.setThreadNumber(8);
  EXPECT_EQ(Get(server_.FileUrl("whole.bin", "no_ranges=1")), Result::SUCCESSED);
  EXPECT_TRUE(lines_.Has("<0> [0~-1] (*), Disk: 0, Buffer: 0\r\n"));
  EXPECT_TRUE(lines_.Has("Slice<0>, Range: 0-INFINITE.\n"));
  EXPECT_EQ(Stats(server_, "whole.bin")["get_requests"], 1);
  ExpectOnlyTarget(data);
}

// With fewer slices than connections, idle connections take over the end of
// the largest running transfer. The cut ranges go into the index, so a stopped
// download resumes them; a server that ignores ranges is never split.
TEST_F(DevarTest, IdleConnectionsTakeOverTheTailOfRunningTransfers) {
  const std::string data = RandomBytes(15 << 20, 13);  // one slice
  server_.PutFile("one.bin", data);
  devar_.setThreadNumber(4);
  const std::string url = server_.FileUrl("one.bin", "rate=3000000");
  std::atomic<int64_t> seen{0};
  auto f = devar_.start(url, kTarget, {}, [&](int64_t, int64_t done) { seen = done; });
  // Also ends when the download finishes early, so a failing run shows up in the ASSERT below and
  // does not hang the test. The other loops of this form work the same way.
  while (seen < (6 << 20) && f.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  devar_.stop();
  ASSERT_EQ(Wait(f), Result::CANCELED) << lines_.All();
  EXPECT_TRUE(lines_.HasPrefix("Slice<1> gives [")) << lines_.All();
  const std::string index = ReadFile(Host(".dvindex"));
  // The JSON follows a signature of 29 characters, DEVAR:SEGMENT-FILE-INDEX(2.0).
  const auto doc = nlohmann::json::parse(index.substr(29));
  std::vector<std::pair<int64_t, int64_t>> ranges;
  std::set<int> indexes;
  for (const auto& slice : doc["slices"]) {
    ranges.emplace_back(slice["begin"], slice["end"]);
    indexes.insert(slice["index"].get<int>());
  }
  ASSERT_GE(ranges.size(), 2u);
  // A slice made by a split needs an index of its own; a duplicate would make the set smaller than
  // the list.
  EXPECT_EQ(indexes.size(), ranges.size());
  std::sort(ranges.begin(), ranges.end());
  // Walks the sorted ranges and expects each to begin one past the end of the one before. With [0,
  // 9] and [10, 19], next goes 0, 10, 20, and the last value must be the file size.
  int64_t next = 0;
  for (const auto& [begin, end] : ranges) {
    EXPECT_EQ(begin, next) << "ranges overlap or leave a gap";
    next = end + 1;
  }
  EXPECT_EQ(next, static_cast<int64_t>(data.size()));

  lines_.Clear();
  EXPECT_EQ(Wait(devar_.start(url, kTarget)), Result::SUCCESSED) << lines_.All();
  EXPECT_TRUE(lines_.Has("Load exist slice success.\n"));
  ExpectOnlyTarget(data);

  server_.PutFile("whole.bin", data);
  lines_.Clear();
  EXPECT_EQ(Get(server_.FileUrl("whole.bin", "ignore_ranges=1")), Result::SUCCESSED) << lines_.All();
  EXPECT_FALSE(lines_.HasPrefix("Slice<1> gives ["));
  EXPECT_EQ(Stats(server_, "whole.bin")["get_requests"], 1);
  ExpectOnlyTarget(data);
}

TEST_F(DevarTest, StopKeepsCompletedSlicesForTheNextRun) {
  const std::string data = RandomBytes(8 << 20, 5);
  server_.PutFile("pkg.7z", data);
  const std::string url = server_.FileUrl("pkg.7z", "rate=4000000");
  // Two connections over slices of 1 MiB, which is what policy 1 with this value gives: eight
  // slices for the 8 MiB file.
  devar_.setThreadNumber(2);
  devar_.options().slice_policy = 1;
  devar_.options().slice_policy_value = 1 << 20;
  std::atomic<int64_t> seen{0};
  auto f = devar_.start(url, kTarget, {}, [&](int64_t, int64_t done) { seen = done; });
  while (seen < (3 << 20) && f.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  devar_.stop();
  EXPECT_EQ(Wait(f), Result::CANCELED);
  EXPECT_EQ(devar_.state(), DownloadState::STOPPED);
  ASSERT_TRUE(fs::exists(Host(".temp")));
  ASSERT_TRUE(fs::exists(Host(".dvindex")));
  const std::string index = ReadFile(Host(".dvindex"));
  ASSERT_EQ(index.compare(0, 29, "DEVAR:SEGMENT-FILE-INDEX(2.0)"), 0);
  const auto doc = nlohmann::json::parse(index.substr(29));
  EXPECT_EQ(doc.dump(), index.substr(29));  // compact, sorted keys
  int64_t kept = 0;
  for (const auto& s : doc["slices"]) {
    const int64_t cap = s["capacity"];
    EXPECT_TRUE(cap == 0 || cap == int64_t{1} << 20) << "a partial slice was kept";
    kept += cap;
  }
  // At least 3 MiB had arrived when the stop came. The two running slices hold less than 1 MiB
  // each, so more than 1 MiB sits in completed slices, and since those are whole MiB it is at
  // least 2.
  EXPECT_GE(kept, 2 << 20);
  EXPECT_LT(kept, 8 << 20);

  lines_.Clear();
  const int64_t before = Stats(server_, "pkg.7z")["body_bytes"];
  EXPECT_EQ(Wait(devar_.start(url, kTarget)), Result::SUCCESSED);
  EXPECT_TRUE(lines_.Has("Load exist slice success.\n"));
  // The missing bytes only (no kept slice again), plus what a transfer that
  // gave the end of its range to an idle connection had in flight when it
  // stopped at its new end: less than half a slice.
  const int64_t after = Stats(server_, "pkg.7z")["body_bytes"];
  EXPECT_GE(after - before, (8 << 20) - kept);
  // If 3 MiB were kept, for example, the second run may fetch from 5242880 up to, but not
  // including, 5767168 bytes.
  EXPECT_LT(after - before, (8 << 20) - kept + (512 << 10));
  ExpectOnlyTarget(data);
}

// Index files the next run must not take over; each ends in a fresh plan.
TEST_F(DevarTest, UnusableIndexFilesLeadToAFreshPlan) {
  const std::string data = RandomBytes(3 << 20, 6);
  server_.PutFile("pkg.7z", data);
  const std::string url = server_.FileUrl("pkg.7z");
  const std::string tmp = std::string(kTarget) + ".temp";
  // Builds an index file the way a run stores it: the signature with the compact JSON right behind
  // it.
  auto index = [&](nlohmann::json doc) { return "DEVAR:SEGMENT-FILE-INDEX(2.0)" + doc.dump(); };
  // An index the downloader accepts, as the end of the test shows: one slice over the whole 3 MiB,
  // with its first 1 MiB recorded as fetched.
  const nlohmann::json good = {{"update_time", 1000},
                               {"file_size", 3 << 20},
                               {"content_md5", ""},
                               {"url", url},
                               {"redirect_url", url},
                               {"target_tmp_file_path", tmp},
                               {"slices", {{{"index", 1}, {"begin", 0}, {"end", (3 << 20) - 1}, {"capacity", 1 << 20}}}}};
  // Works on a copy of good and replaces one key, so a case is refused because of that key and
  // nothing else.
  auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json d = good;
    d[key] = std::move(value);
    return index(d);
  };
  nlohmann::json no_capacity = good;
  no_capacity["slices"][0].erase("capacity");
  // exception_line tells whether the refusal is reported with a "Load exist slice exception: "
  // line or goes without one. expire_after becomes tmp_file_expired_time; only the expired case
  // sets it to something other than -1.
  struct Case {
    const char* what;
    std::string index;
    bool exception_line;
    int32_t expire_after;
  } cases[] = {
      {"wrong signature", "DEVAR:SEGMENT-FILE-INDEX(1.0)" + good.dump(), false, -1},
      {"slices not an array", with("slices", 5), true, -1},
      {"slice without capacity", index(no_capacity), true, -1},
      {"not JSON", "DEVAR:SEGMENT-FILE-INDEX(2.0){\"update_time\":", true, -1},
      {"expired", index(good), false, 60},
      {"other temporary file", with("target_tmp_file_path", "C:\\elsewhere\\x.temp"), false, -1},
      {"other url", with("url", url + "&x=1"), false, -1},
      {"capacity beyond the range", with("slices", {{{"index", 1}, {"begin", 0}, {"end", 9}, {"capacity", 11}}}), true, -1},
      // Counts that add up to the size over ranges that overlap: the end of
      // the file was never fetched.
      {"overlapping slices",
       with("slices", {{{"index", 1}, {"begin", 0}, {"end", (2 << 20) - 1}, {"capacity", 2 << 20}},
                       {{"index", 2}, {"begin", 1 << 20}, {"end", (3 << 20) - 1}, {"capacity", 1 << 20}}}),
       true, -1},
      {"no slices", with("slices", nlohmann::json::array()), true, -1},
      // Numbers the slice fields cannot hold are refused, never converted.
      {"index beyond 32 bits",
       with("slices", {{{"index", 4294967297.0}, {"begin", 0}, {"end", (3 << 20) - 1}, {"capacity", 1 << 20}}}),
       true, -1},
      {"capacity beyond 64 bits",
       with("slices", {{{"index", 1}, {"begin", 0}, {"end", (3 << 20) - 1}, {"capacity", 1e300}}}), true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lines_.Clear();
    // On the first pass no download has created the target's folder yet.
    fs::create_directories(Host().parent_path());
    std::ofstream(Host(".temp"), std::ios::binary) << data;  // a full-size file that would pass as complete
    std::ofstream(Host(".dvindex"), std::ios::binary) << c.index;
    devar_.options().tmp_file_expired_time = c.expire_after;
    const int64_t before = Stats(server_, "pkg.7z")["body_bytes"];
    EXPECT_EQ(Get(url), Result::SUCCESSED);
    EXPECT_FALSE(lines_.Has("Load exist slice success.\n"));
    EXPECT_EQ(lines_.HasPrefix("Load exist slice exception: "), c.exception_line) << lines_.All();
    // Exactly the whole file is fetched. Taking over even part of the recorded slice would bring
    // the number below 3 MiB.
    EXPECT_EQ(Stats(server_, "pkg.7z")["body_bytes"].get<int64_t>() - before, 3 << 20);
    ExpectOnlyTarget(data);
  }
  // The same index at any age with the default -1 is taken over.
  lines_.Clear();
  devar_.options().tmp_file_expired_time = -1;
  std::ofstream(Host(".temp"), std::ios::binary) << data;
  std::ofstream(Host(".dvindex"), std::ios::binary) << index(good);
  EXPECT_EQ(Get(url), Result::SUCCESSED);
  EXPECT_TRUE(lines_.Has("Load exist slice success.\n"));
  ExpectOnlyTarget(data);
}

// An index path that opens but cannot be read (here a folder: reads fail
// with EISDIR, as an I/O error would) is an unusable index, not a crash.
TEST_F(DevarTest, AnUnreadableIndexIsNoIndex) {
  const std::string data = RandomBytes(1 << 20, 8);
  server_.PutFile("pkg.7z", data);
  // Takes the place of the index file. ExpectOnlyTarget at the end also requires that nothing is
  // left at this path, so the folder must be gone after the run.
  fs::create_directories(Host(".dvindex"));
  EXPECT_EQ(Get(server_.FileUrl("pkg.7z")), Result::SUCCESSED);
  EXPECT_FALSE(lines_.Has("Load exist slice success.\n"));
  ExpectOnlyTarget(data);
}

TEST_F(DevarTest, GrownFileOrTruncatedTemporaryFileStartsOver) {
  std::string data = RandomBytes(6 << 20, 7);
  server_.PutFile("pkg.7z", data);
  const std::string url = server_.FileUrl("pkg.7z", "rate=3000000");
  devar_.options().slice_policy = 1;
  devar_.options().slice_policy_value = 1 << 20;
  // Leaves the target with an unfinished temporary file and an index. The progress callback refers
  // to the local seen, so the lambda must not return before Wait: Begin() destroys the progress
  // handler before it publishes the result.
  auto stop_after = [&](int64_t bytes) {
    std::atomic<int64_t> seen{0};
    auto f = devar_.start(url, kTarget, {}, [&](int64_t, int64_t done) { seen = done; });
    while (seen < bytes && f.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }
    devar_.stop();
    EXPECT_EQ(Wait(f), Result::CANCELED);
  };
  stop_after(2 << 20);
  // One byte more than the index records: 6291456 becomes 6291457, and slices of the old file must
  // not be mixed with the new one.
  data.push_back('!');
  server_.PutFile("pkg.7z", data);
  lines_.Clear();
  EXPECT_EQ(Wait(devar_.start(url, kTarget)), Result::SUCCESSED);
  EXPECT_TRUE(lines_.Has("File size has changed, tmp file expired: 6291456 -> 6291457.\n")) << lines_.All();
  ExpectOnlyTarget(data);

  stop_after(2 << 20);
  // The index still lists whole slices of 1 MiB as fetched, which a file of 1000 bytes cannot
  // contain.
  fs::resize_file(Host(".temp"), 1000);
  lines_.Clear();
  EXPECT_EQ(Wait(devar_.start(url, kTarget)), Result::SUCCESSED) << lines_.All();
  EXPECT_FALSE(lines_.Has("Load exist slice success.\n"));
  ExpectOnlyTarget(data);
}

TEST_F(DevarTest, DroppedConnectionsAreRetried) {
  const std::string data = RandomBytes(25 << 20, 8);
  server_.PutFile("pkg.7z", data);
  devar_.setThreadNumber(3);
  EXPECT_EQ(Get(server_.FileUrl("pkg.7z", "drop_after=3000000&drop_count=4")), Result::SUCCESSED);
  // Shows that a dropped connection really went through the retry path of RunTransfers() and that
  // the success was not an undisturbed download.
  EXPECT_TRUE(lines_.HasPrefix("Re-download slice<"));
  ExpectOnlyTarget(data);
}

// Each connection closes right after its headers: no attempt moves the slice
// on, so its retries run out.
TEST_F(DevarTest, ASliceFailingBeyondItsRetriesFailsTheDownload) {
  server_.PutFile("pkg.7z", RandomBytes(1 << 20, 9));
  EXPECT_EQ(Get(server_.FileUrl("pkg.7z", "drop_after=0")), Result::SLICE_DOWNLOAD_FAILED);
  // The default slice_max_failed_times is 3: after the first and the second failure the slice is
  // started again, after the third it is not.
  EXPECT_EQ(Stats(server_, "pkg.7z")["get_requests"], 3);
  EXPECT_TRUE(lines_.HasPrefix("Slices total size("));
  EXPECT_FALSE(fs::exists(Host()));
}

// Every connection breaks off after 100 000 bytes: each attempt brings new
// bytes, which the slice keeps, so the slice goes on until it is complete
// and no byte is fetched twice.
TEST_F(DevarTest, ConnectionsThatBreakOffAfterNewBytesOnlySlowTheSliceDown) {
  const std::string data = RandomBytes(1 << 20, 9);
  server_.PutFile("pkg.7z", data);
  EXPECT_EQ(Get(server_.FileUrl("pkg.7z", "drop_after=100000")), Result::SUCCESSED) << lines_.All();
  // Ten cut connections bring 1 000 000 bytes and the eleventh the last 48 576. Ten failures are
  // far beyond the limit of 3, so an attempt that brought new bytes must not count towards it.
  EXPECT_EQ(Stats(server_, "pkg.7z")["get_requests"], 11);  // 1048576 bytes in pieces of 100 000
  EXPECT_EQ(Stats(server_, "pkg.7z")["body_bytes"], 1 << 20);
  ExpectOnlyTarget(data);
}

// A server that drops every third connection slows downloads down and never
// fails them. The drop comes 32 KiB into the answer's body, before the
// downloader could have split the transfer (a split transfer that ends at
// its cut before the server's drop point is never dropped); the kill cycles
// of the crash test drop at random points.
TEST_F(DevarTest, ADroppingServerNeverFailsADownload) {
  const std::string data = RandomBytes(16 << 20, 12);
  server_.PutFile("pkg.7z", data);
  devar_.setThreadNumber(4);
  // Three downloads of at least two requests each (two slices) make at least
  // six requests, so at least two are dropped, each a failed transfer taken
  // up again.
  int dropped = 0;
  for (int i = 0; i < 3; ++i) {
    lines_.Clear();
    EXPECT_EQ(Get(server_.FileUrl("pkg.7z", "drop_every=3&drop_after=32768")), Result::SUCCESSED) << i << "\n"
                                                                                                 << lines_.All();
    ExpectOnlyTarget(data);
    fs::remove(Host());
    const std::string all = lines_.All();
    for (size_t at = all.find(" download failed "); at != std::string::npos; at = all.find(" download failed ", at + 1))
      ++dropped;
  }
  EXPECT_GE(dropped, 2) << "the server dropped nothing";
}

// Two instances on one target, the second through another spelling of the
// path: the second is refused before it asks the server anything.
TEST_F(DevarTest, ASecondDownloaderOfTheSameTargetIsRefused) {
  const std::string data = RandomBytes(4 << 20, 14);
  server_.PutFile("pkg.7z", data);
  auto first = devar_.start(server_.FileUrl("pkg.7z", "rate=1000000"), kTarget);
  // Run() takes the lock before it touches any of the target's files, so once the temporary file
  // exists the first download surely holds it.
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(Host(".temp")); }));
  Devar other;
  other.options().ca_file = server_.ca();
  Lines other_lines(other);
  // Forward slashes, a ".." step and different letter case all lead to the same Windows file, so
  // the lock has to work on the normalised path.
  EXPECT_EQ(Wait(other.start(server_.FileUrl("pkg.7z"), "c:/Component/../component/PKG.7z")),
            Result::ALREADY_DOWNLOADING);
  EXPECT_TRUE(other_lines.Has("Target file is being downloaded by another downloader.\n")) << other_lines.All();
  EXPECT_EQ(Stats(server_, "pkg.7z")["head_requests"], 1) << "the second one asked the server";
  EXPECT_FALSE(other.DiscardResumeFiles(kTarget)) << "the files of a running download were removed";
  EXPECT_EQ(Wait(first), Result::SUCCESSED) << lines_.All();
  ExpectOnlyTarget(data);
  fs::remove(Host());
  // Works right after the first result because Begin() releases the lock before it sets the
  // promise.
  EXPECT_EQ(Wait(other.start(server_.FileUrl("pkg.7z"), kTarget)), Result::SUCCESSED) << "the lock outlived its run";
  ExpectOnlyTarget(data);
}

// Without settings a download cuts a silent connection after 30 s and gives
// up a connection not made in 15 s.
TEST(DevarDefaults, AStallIsCutByDefault) {
  // A fresh DownloadOptions and not the fixture's, whose connection timeout SetUp() has raised.
  const DownloadOptions o;
  EXPECT_EQ(o.network_conn_timeout, 15000);
  EXPECT_EQ(o.min_speed, 1);
  EXPECT_EQ(o.min_speed_duration, 30);
}

// A connection that goes silent is cut after the low-speed time and its
// slice fetched again; a server that goes silent on every connection ends
// the download with a failure instead of holding it.
TEST_F(DevarTest, StalledConnectionsAreCutAndRetriedAndNeverHang) {
  const std::string data = RandomBytes(4 << 20, 10);
  server_.PutFile("pkg.7z", data);
  devar_.setThreadNumber(2);
  devar_.options().min_speed = 1;
  // One second in place of the default 30 keeps the test short, while the server's silence of
  // 600000 ms is far longer than the test would wait.
  devar_.options().min_speed_duration = 1;
  EXPECT_EQ(Get(server_.FileUrl("pkg.7z", "stall_after=0&stall_count=1&stall_ms=600000")), Result::SUCCESSED);
  EXPECT_TRUE(lines_.HasPrefix("Re-download slice<"));
  ExpectOnlyTarget(data);

  // Without this, the target of the first part would still exist and the last check would fail.
  fs::remove(Host());
  const auto start = std::chrono::steady_clock::now();
  // With no stall_count every connection goes silent. Each attempt is cut after about a second and
  // the slice gives up at its third failure, well inside the 60 seconds allowed.
  EXPECT_EQ(Get(server_.FileUrl("pkg.7z", "stall_after=0&stall_ms=600000")), Result::SLICE_DOWNLOAD_FAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "the server's silence was waited out";
  EXPECT_FALSE(fs::exists(Host()));
}

TEST_F(DevarTest, ServerErrorsAndLiesNeverSucceed) {
  const std::string data = RandomBytes(12 << 20, 10);
  devar_.setThreadNumber(2);
  // The case that succeeds has to stay last: it leaves a target behind, and the failing cases
  // expect none to exist.
  struct Case {
    const char* name;
    const char* query;
    bool succeeds;
  } cases[] = {
      {"a.bin", "lie_length=10", false},
      {"b.bin", "lie_length=-10", false},
      {"c.bin", "lie_length=10&no_ranges=1", false},
      {"d.bin", "fail_nth=2&fail_times=100&fail_status=500", false},
      // An error answer's body never lands in the file: the retry completes it.
      {"e.bin", "fail_nth=2&fail_times=1&fail_status=503", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A name of its own gives each case its own URL, so an index left by a failed case belongs to
    // another URL and is not resumed.
    server_.PutFile(c.name, data);
    const Result r = Get(server_.FileUrl(c.name, c.query));
    if (c.succeeds) {
      EXPECT_EQ(r, Result::SUCCESSED) << lines_.All();
      ExpectOnlyTarget(data);
    } else {
      // Which failure is reported may differ from case to case; what counts is that no bad file
      // reaches the target.
      EXPECT_NE(r, Result::SUCCESSED);
      EXPECT_FALSE(fs::exists(Host()));
    }
  }
}

// A download that starts on https stays on https, and follows at most ten
// redirects.
TEST_F(DevarTest, RedirectsAreCountedAndNeverLeaveHttps) {
  const std::string data = RandomBytes(20000, 12);
  server_.PutFile("pkg.7z", data);
  test::Devserver plain({}, /*http=*/true);
  ASSERT_GT(plain.http_port(), 0);
  plain.PutFile("pkg.7z", data);
  struct Case {
    std::string url;
    bool completes;
  } cases[] = {
      {server_.https_base() + "/redirect/10/pkg.7z", true},
      {server_.https_base() + "/redirect/11/pkg.7z", false},
      {server_.https_base() + "/redirect/1/pkg.7z?to=" + plain.http_base(), false},
      {plain.http_base() + "/redirect/1/pkg.7z?to=" + server_.https_base(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    fs::remove(Host());
    EXPECT_EQ(Get(c.url) == Result::SUCCESSED, c.completes);
    EXPECT_EQ(fs::exists(Host()), c.completes);
  }
}

TEST_F(DevarTest, FollowsRedirectsAndChecksTheServerCertificate) {
  const std::string data = RandomBytes(100000, 11);
  server_.PutFile("pkg.7z", data);
  // The URL goes through the server's redirects, and the line checked next shows that the final
  // address is the one kept for the transfers.
  EXPECT_EQ(Get(server_.https_base() + "/redirect/2/pkg.7z"), Result::SUCCESSED);
  EXPECT_TRUE(lines_.Has("Redirect URL: " + server_.FileUrl("pkg.7z") + ".\n"));
  ExpectOnlyTarget(data);

  Devar untrusting;  // no extra CA: the devserver's certificate is refused
  EXPECT_EQ(Wait(untrusting.start(server_.FileUrl("pkg.7z"), "C:\\x\\y.bin")), Result::FETCH_FILE_INFO_FAILED);
}

TEST_F(DevarTest, PauseHoldsTheTransferUntilResumed) {
  const std::string data = RandomBytes(2 << 20, 12);
  server_.PutFile("pkg.7z", data);
  std::atomic<int64_t> seen{0};
  auto f = devar_.start(server_.FileUrl("pkg.7z", "rate=2000000"), kTarget, {},
                        [&](int64_t, int64_t done) { seen = done; });
  // Waits for the first bytes, so that the pause meets a running transfer and not the probe.
  while (seen == 0 && f.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  devar_.pause();
  EXPECT_EQ(devar_.state(), DownloadState::PAUSED);
  // Longer than the whole transfer would need: 2097152 bytes at 2000000 per second take about 1.05
  // s. A pause without effect would let the future become ready.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  devar_.resume();
  EXPECT_EQ(devar_.state(), DownloadState::DOWNLOADING);
  EXPECT_EQ(Wait(f), Result::SUCCESSED);
  ExpectOnlyTarget(data);
}


TEST_F(DevarTest, ResumeFilesOfACutDownloadAreDiscardedOnlyWhenStopped) {
  const std::string data = RandomBytes(2 << 20, 13);
  server_.PutFile("pkg.7z", data);
  std::atomic<int64_t> seen{0};
  auto f = devar_.start(server_.FileUrl("pkg.7z", "rate=500000"), kTarget, {},
                        [&](int64_t, int64_t done) { seen = done; });
  // Once bytes are reported the run holds its files, and at this low rate it is still far from
  // done when the removal is tried.
  while (seen == 0 && f.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  EXPECT_FALSE(devar_.DiscardResumeFiles(kTarget)) << "refused while the download runs";
  devar_.stop();
  EXPECT_EQ(Wait(f), Result::CANCELED);
  // A cancelled run keeps both files for resuming; it takes the explicit call below to remove
  // them.
  EXPECT_TRUE(fs::exists(Host(".temp")));
  EXPECT_TRUE(fs::exists(Host(".dvindex")));
  EXPECT_TRUE(devar_.DiscardResumeFiles(kTarget));
  EXPECT_FALSE(fs::exists(Host(".temp")));
  EXPECT_FALSE(fs::exists(Host(".dvindex")));
  EXPECT_FALSE(fs::exists(Host()));
  EXPECT_TRUE(devar_.DiscardResumeFiles(kTarget)) << "nothing left to remove is no failure";
}

// A busy server (429 or 503, with or without Retry-After) slows a download
// down instead of failing it: the waits the diagnostic lines announce, in
// milliseconds, of the slices or (who = the probe's words) of the probe.
std::vector<int64_t> AnnouncedWaits(const Lines& lines, const std::string& who = R"(Slice<\d+>)") {
  std::vector<int64_t> waits;
  const std::string all = lines.All();
  const std::regex refused(who + R"( refused by a busy server \((\d+)\), retrying in (\d+) ms[;.])");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), refused); it != std::sregex_iterator(); ++it) {
    waits.push_back(std::stoll((*it)[2]));
  }
  return waits;
}
const char kProbe[] = "Fetching file size";

// Sixteen connections against a server that serves four at once: the
// download completes, and once the refusals have been heard it never has
// more than five requests at the server (four and one trying for more).
TEST_F(DevarTest, SixteenConnectionsAgainstABusyServerWithFourSeatsComplete) {
  const std::string data = RandomBytes(24 << 20, 3);
  server_.PutFile("pkg.7z", data);
  devar_.options().thread_number = 16;
  devar_.options().slice_policy = 1;
  devar_.options().slice_policy_value = 1 << 20;
  ASSERT_EQ(Wait(devar_.start(server_.FileUrl("pkg.7z", "max_conns=4&rate=1500000"), kTarget)), Result::SUCCESSED)
      << lines_.All();
  EXPECT_TRUE(ReadFile(Host()) == data) << "target differs from the source";
  const auto stats = Stats(server_, "pkg.7z");
  std::printf("%s\n", stats.dump().c_str());
  EXPECT_GT(stats["busy_answers"].get<int64_t>(), 0);
  EXPECT_LE(stats["max_active_late"].get<int64_t>(), 5);
  // No refusal ended a transfer as a failure (HTTP error 22); an overloaded
  // machine may still time a connection out.
  const std::string all = lines_.All();
  const size_t failed = all.find("download failed 22(");
  EXPECT_EQ(failed, std::string::npos) << all.substr(failed == std::string::npos ? 0 : failed, 300);
  EXPECT_NE(lines_.All().find("connections: 4.\n"), std::string::npos) << lines_.All();
}

std::string HttpDateIn(int seconds) {
  const std::time_t at = std::time(nullptr) + seconds;
  std::tm tm{};
  gmtime_r(&at, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  char* escaped = curl_easy_escape(nullptr, text, 0);
  std::string out = escaped;
  curl_free(escaped);
  return out;
}

// Whatever the refusal says, the download completes through one seat; the
// first wait follows the server's Retry-After within the cap.
TEST_F(DevarTest, RefusalsOfEveryKindWaitAsToldAndNeverFailTheDownload) {
  struct Row {
    const char* what;
    std::string query;
    int32_t cap_seconds;
    int64_t min_first_wait_ms, max_first_wait_ms;
  };
  const Row rows[] = {
      {"Retry-After in seconds", "max_conns=1&retry_after=2", 60, 2000, 2000},
      {"Retry-After as a date", "max_conns=1&retry_after=" + HttpDateIn(3), 60, 1000, 3000},
      {"no Retry-After", "max_conns=1&retry_after=none", 60, 1000, 1000},
      {"Retry-After beyond the cap", "max_conns=1&retry_after=30", 1, 1000, 1000},
      {"429 to a third of the requests", "busy_percent=33", 60, 1000, 1000},
  };
  const std::string data = RandomBytes(3 << 20, 9);
  server_.PutFile("pkg.7z", data);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    lines_.Clear();
    fs::remove(Host());
    devar_.options().thread_number = 3;
    devar_.options().slice_policy = 1;
    devar_.options().slice_policy_value = 256 << 10;
    devar_.options().busy_wait_max_seconds = row.cap_seconds;
    ASSERT_EQ(Wait(devar_.start(server_.FileUrl("pkg.7z", row.query + "&rate=4000000"), kTarget)), Result::SUCCESSED)
        << lines_.All();
    EXPECT_TRUE(ReadFile(Host()) == data) << "target differs from the source";
    const std::vector<int64_t> waits = AnnouncedWaits(lines_);
    ASSERT_FALSE(waits.empty()) << lines_.All();
    EXPECT_GE(waits.front(), row.min_first_wait_ms) << lines_.All();
    EXPECT_LE(waits.front(), row.max_first_wait_ms) << lines_.All();
  }
}

// A busy server that refuses the probe itself (503 to the first HEADs):
// each refusal waits as told, none counts as one of the probe's retries,
// and the download completes once the server answers.
TEST_F(DevarTest, ARefusedProbeWaitsAsToldAndIsNoFailedAttempt) {
  struct Row {
    const char* what;
    std::string query;
    int32_t cap_seconds;
    std::vector<int64_t> min_waits_ms, max_waits_ms;
  };
  const Row rows[] = {
      {"Retry-After in seconds", "head_busy=2&retry_after=2", 60, {2000, 2000}, {2000, 2000}},
      {"Retry-After as a date", "head_busy=1&retry_after=" + HttpDateIn(3), 60, {1000}, {3000}},
      {"no Retry-After", "head_busy=2&retry_after=none", 60, {1000, 2000}, {1000, 2000}},
      {"Retry-After beyond the cap", "head_busy=2&retry_after=30", 1, {1000, 1000}, {1000, 1000}},
  };
  const std::string data = RandomBytes(1 << 20, 10);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = "probe" + std::to_string(++n) + ".7z";
    server_.PutFile(name, data);
    lines_.Clear();
    fs::remove(Host());
    devar_.options().fetch_file_info_retry_times = 1;
    devar_.options().busy_wait_max_seconds = row.cap_seconds;
    ASSERT_EQ(Get(server_.FileUrl(name, row.query)), Result::SUCCESSED) << lines_.All();
    EXPECT_TRUE(ReadFile(Host()) == data) << "target differs from the source";
    const std::vector<int64_t> waits = AnnouncedWaits(lines_, kProbe);
    ASSERT_EQ(waits.size(), row.min_waits_ms.size()) << lines_.All();
    for (size_t i = 0; i < waits.size(); ++i) {
      EXPECT_GE(waits[i], row.min_waits_ms[i]) << i << "\n" << lines_.All();
      EXPECT_LE(waits[i], row.max_waits_ms[i]) << i << "\n" << lines_.All();
    }
    EXPECT_EQ(lines_.Count("Fetching file size failed, retry...\n"), 0) << lines_.All();
    EXPECT_EQ(Stats(server_, name)["head_requests"], static_cast<int64_t>(waits.size()) + 1);
  }
}

// A server that refuses the probe for longer than busy_give_up_seconds
// fails the download as a failing probe does; a stop ends a wait at once.
TEST_F(DevarTest, ARefusedProbeGivesUpOnlyAfterTheGiveUpTimeAndStopsAtOnce) {
  server_.PutFile("busy.7z", "never served");
  devar_.options().fetch_file_info_retry_times = 1;
  devar_.options().busy_give_up_seconds = 1;
  EXPECT_EQ(Get(server_.FileUrl("busy.7z", "head_busy=1000&retry_after=1")), Result::FETCH_FILE_INFO_FAILED)
      << lines_.All();
  // The first refusal is waited out; the one a second later and the next
  // are the probe's two failed attempts (one retry).
  EXPECT_EQ(AnnouncedWaits(lines_, kProbe).size(), 1u) << lines_.All();
  EXPECT_EQ(lines_.Count("Fetching file size failed, retry...\n"), 1) << lines_.All();
  EXPECT_EQ(Stats(server_, "busy.7z")["head_requests"], 3);
  EXPECT_EQ(Stats(server_, "busy.7z")["get_requests"], 0);
  EXPECT_FALSE(fs::exists(Host()));

  lines_.Clear();
  devar_.options().busy_give_up_seconds = 300;
  const auto run = devar_.start(server_.FileUrl("busy.7z", "head_busy=1000&retry_after=30"), kTarget);
  ASSERT_TRUE(test::WaitFor([&] { return !AnnouncedWaits(lines_, kProbe).empty(); })) << lines_.All();
  const auto asked = std::chrono::steady_clock::now();
  devar_.stop();
  EXPECT_EQ(Wait(run), Result::CANCELED);
  // Well before the 30 s the server asked for.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
  EXPECT_EQ(AnnouncedWaits(lines_, kProbe).size(), 1u) << lines_.All();
  EXPECT_FALSE(fs::exists(Host()));
}

}  // namespace
}  // namespace devar
