// Uploads and the scheduler against the velnora-collector program on
// loopback, with the event store in a temporary prefix.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "telemetry/request_packer.h"
#include "telemetry/response_judge.h"
#include "telemetry/tcp_uploader.h"
#include "telemetry/transport_mgr.h"
#include "tests/support/collector.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"

namespace telemetry {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kDbDir[] = "C:\\db";
constexpr char kAppKey[] = "TESTAPPKEY000001";

template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Asked once more after the deadline, so a condition that came true during the last sleep still
  // counts.
  return done();
}

using test::ReadFile;

TransportKey KeyFor(const test::Collector& c) {
  // The collector can only decrypt a key made for its own public key. The fallback is an empty
  // pair, so a failed encryption does not bring in the built-in one.
  return MakeTransportKey(ReadFile(c.public_key()), TransportKey{});
}

std::string Frame(const TransportKey& key, const std::string& code) {
  std::string frame, error;
  // EXPECT, not ASSERT: an ASSERT returns without a value, which a function returning a string
  // does not allow.
  EXPECT_TRUE(PackFrame(kAppKey, key, code, {{"event_time", "1"}}, 0, &frame, &error)) << error;
  return frame;
}

TEST(TcpUploader, AnswersOfEachCollectorMode) {
  test::Collector c;
  ASSERT_TRUE(c.ok());
  const TransportKey key = KeyFor(c);
  UploadControl control;
  TcpUploader uploader(&control);
  struct Case {
    const char* mode;
    bool uploaded;
    ResponseVerdict verdict;
  };
  // The order matters: "flap" depends on how many connections came before it, so a case added
  // above it changes which connection it gets.
  const Case cases[] = {
      {"ok", true, ResponseVerdict::kAccepted},
      {"close", true, ResponseVerdict::kEmptyAsSuccess},
      {"error", true, ResponseVerdict::kRejected},
      {"garbage", true, ResponseVerdict::kParseFailedAsSuccess},
      {"flap", false, ResponseVerdict::kAccepted},  // the next connection is an odd one: reset
  };
  for (const Case& k : cases) {
    c.SetMode(k.mode);
    std::string response;
    const bool uploaded = uploader.Upload("127.0.0.1", static_cast<uint16_t>(c.port()), Frame(key, k.mode), &response);
    EXPECT_EQ(uploaded, k.uploaded) << k.mode;
    // Without an upload there is no answer to judge; the verdict in the "flap" row is never
    // compared.
    if (uploaded) {
      EXPECT_EQ(JudgeResponse(response, key.key), k.verdict) << k.mode;
    }
  }
  // "ok", "close" and "garbage" took their event.
  EXPECT_EQ(c.Events().size(), 3u);
}

TEST(TcpUploader, NamesResolveToEveryAddressFamily) {
  test::Collector c;
  ASSERT_TRUE(c.ok());
  UploadControl control;
  TcpUploader uploader(&control);
  std::string response;
  // "localhost" may give ::1 first; the collector listens on 127.0.0.1 only.
  EXPECT_TRUE(uploader.Upload("localhost", static_cast<uint16_t>(c.port()), Frame(KeyFor(c), "e"), &response));
  // Names under .invalid are reserved and never resolve, so this fails before there is an address
  // to connect to.
  EXPECT_FALSE(uploader.Upload("no-such-host.invalid", static_cast<uint16_t>(c.port()), "x", &response));
  test::Collector v6({"--host", "::1"});
  // A machine without IPv6 cannot run this collector; the part is then skipped, not failed.
  if (v6.ok()) {
    EXPECT_TRUE(uploader.Upload("::1", static_cast<uint16_t>(v6.port()), Frame(KeyFor(v6), "e"), &response));
    EXPECT_EQ(v6.Events().size(), 1u);
  }
}

TEST(TcpUploader, TimeLimitsFollowTheSchedulerAndAbandonEndsAWait) {
  // The stall is longer than both receive limits, so an upload that ends earlier was ended by the
  // client.
  test::Collector c({"--mode", "stall", "--stall-ms", "8000"});
  ASSERT_TRUE(c.ok());
  const std::string frame = Frame(KeyFor(c), "e");
  UploadControl control;
  TcpUploader uploader(&control);
  std::string response;
  control.SetRunning(false);  // stopping: 500 ms receive limit
  auto start = Clock::now();
  EXPECT_FALSE(uploader.Upload("127.0.0.1", static_cast<uint16_t>(c.port()), frame, &response));
  const auto stopping_wait = Clock::now() - start;
  // The lower bound shows that the upload really waited, with some slack for timers; the upper one
  // stays below the 3000 ms of a running scheduler, so the two limits cannot be confused.
  EXPECT_GE(stopping_wait, std::chrono::milliseconds(400));
  EXPECT_LT(stopping_wait, std::chrono::milliseconds(2500));

  control.SetRunning(true);  // 3000 ms, but abandoned after 300 ms
  // Upload blocks its caller, so the call that ends the wait has to come from another thread.
  std::thread abandon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    control.AbandonAll();
  });
  start = Clock::now();
  EXPECT_FALSE(uploader.Upload("127.0.0.1", static_cast<uint16_t>(c.port()), frame, &response));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
  abandon.join();
  // Abandoning lasts beyond the uploads it interrupts, which is why TransportMgr::Start calls
  // Reset before a new run.
  EXPECT_FALSE(uploader.Upload("127.0.0.1", static_cast<uint16_t>(c.port()), frame, &response));  // until Reset
}

// A scheduler of the test's own over a store in a temporary prefix.
class SchedulerTest : public ::testing::Test {
 protected:
  // The store's folder starts empty: without a prefix (Windows) it is the
  // machine's own and the case before left its store there.
  void SetUp() override {
    RemoveDbDir();
    std::filesystem::create_directories(platform::HostPath(kDbDir));
  }
  void TearDown() override { RemoveDbDir(); }
  static void RemoveDbDir() {
    std::error_code ec;
    std::filesystem::remove_all(platform::HostPath(kDbDir), ec);
  }

  TransportSettings Settings(const test::Collector& c) const {
    TransportSettings s;
    s.app_key = kAppKey;
    s.database_directory = kDbDir;
    s.host = "127.0.0.1";
    s.port = static_cast<uint16_t>(c.port());
    s.stop_wait_ms = 1000;
    // TakeNewRequests lays this value over each record before it is stored, so the delivered
    // events can be checked for it.
    s.dynamic_values = [] { return EventRecord{{"dyn", "1"}}; };
    s.key = KeyFor(c);
    return s;
  }
  static RequestPtr Event(int i) {
    return std::make_shared<TollexRequest>(
        "e" + std::to_string(i), EventRecord{{"i", std::to_string(i)}, {"report_count", "0"}}, nullptr);
  }
  std::string DbPath() const {
    return platform::HostPath(std::string(kDbDir) + "\\" + RequestStorage::FileName(kAppKey)).string();
  }
  // -1 while the client is still creating its table in a new store file.
  int64_t Rows(const std::string& where = "1") const {
    // Opening read-only throws when the file does not exist yet. The 5000 ms are the busy timeout,
    // as the worker may be writing at the same moment.
    SQLite::Database db(DbPath(), SQLite::OPEN_READONLY, 5000);
    if (!db.tableExists("tollex_events")) return -1;
    return db.execAndGet("SELECT COUNT(*) FROM tollex_events WHERE " + where).getInt64();
  }

  test::TempPrefix prefix_;
  // Atomic because a test's ticker thread moves the time on while the worker reads it.
  std::atomic<int64_t> now_{1700000000};
  std::function<int64_t()> clock_ = [this] { return now_.load(); };
};

TEST_F(SchedulerTest, DeliversAndEmptiesTheStore) {
  test::Collector c;
  ASSERT_TRUE(c.ok());
  TransportMgr mgr;
  mgr.Start(Settings(c));
  // idle() starts out false and turns true only after a pass of the worker, so this also shows
  // that the worker is up.
  ASSERT_TRUE(WaitFor([&] { return mgr.idle(); }));
  for (int i = 0; i < 50; ++i) mgr.Enqueue(Event(i));
  // Not idle from the first report on until every event is answered (the
  // worker's view from before the reports must not show through).
  EXPECT_FALSE(mgr.idle());
  ASSERT_TRUE(WaitFor([&] { return mgr.idle(); }));
  EXPECT_EQ(c.Events().size(), 50u);
  // Stop comes before the rows are counted: the worker reports idle before it commits the batch,
  // so the deletions may not be in the file yet.
  mgr.Stop();
  EXPECT_EQ(Rows(), 0);
  for (const auto& e : c.Events()) EXPECT_EQ(e["record"].value("dyn", ""), "1");
}

TEST_F(SchedulerTest, ThreeRefusalsInARowLeaveTheEventUnheldWithCountThree) {
  test::Collector c({"--mode", "error"});
  ASSERT_TRUE(c.ok());
  TransportMgr mgr;
  mgr.set_clock(clock_);  // frozen: no load picks the event up again
  mgr.Start(Settings(c));
  mgr.Enqueue(Event(1));
  // The file is looked for first because Rows would throw without it. Rows are stored with running
  // 1, so a 0 here means the third attempt has been dealt with.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(DbPath()) && Rows("running = 0") == 1; }));
  EXPECT_EQ(Rows("report_count = 3"), 1);
  // RequestFailed also writes the count into the record, as a string, so the stored content must
  // agree with the column.
  EXPECT_EQ(Rows("event_content LIKE '%\"report_count\":\"3\"%'"), 1);
  // Gives an unwanted fourth attempt time to reach the collector before the refusals are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(c.Stat("rejected"), 3);
  mgr.Stop();
}

TEST_F(SchedulerTest, StopIsBoundedByTheStopWaitAndALaterRunSendsWhatWasLeft) {
  test::Collector c({"--mode", "stall", "--stall-ms", "20000"});
  ASSERT_TRUE(c.ok());
  {
    TransportMgr mgr;
    mgr.set_clock(clock_);
    mgr.Start(Settings(c));
    for (int i = 0; i < 20; ++i) mgr.Enqueue(Event(i));
    // The first uploads are waiting for their answers.
    ASSERT_TRUE(WaitFor([&] { return c.Stat("connections") >= 2; }));
    // These five come while the pool is held up by the stalled answers, so Stop meets fresh
    // reports as well as requests in flight.
    for (int i = 20; i < 25; ++i) mgr.Enqueue(Event(i));
    const auto start = Clock::now();
    mgr.Stop();
    const auto took = Clock::now() - start;
    // The stop wait takes 1000 ms and the rest is room for joining the threads. Without AbandonAll
    // the join could last as long as the receive limit of a pending upload.
    EXPECT_LT(took, std::chrono::milliseconds(1800));
    EXPECT_EQ(Rows(), 25);  // nothing lost, nothing sent
  }
  c.SetMode("ok");
  TransportMgr next;
  next.set_clock(clock_);
  next.Start(Settings(c));
  // The first load only starts the period; five seconds later rows load.
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    while (!done) {
      // A load needs more than four seconds since the last one, so each step of five makes one
      // due.
      now_ += 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // EXPECT, because an ASSERT would leave the test with the ticker still joinable, and destroying
  // such a thread ends the process.
  EXPECT_TRUE(WaitFor([&] { return c.Events().size() >= 25; })) << c.Events().size();
  done = true;
  ticker.join();
  next.Stop();
  EXPECT_EQ(Rows(), 0);
}

TEST_F(SchedulerTest, AFlappingCollectorGetsEveryEvent) {
  test::Collector c({"--mode", "flap"});
  ASSERT_TRUE(c.ok());
  TransportMgr mgr;
  mgr.set_clock(clock_);
  mgr.Start(Settings(c));
  // Loads come every 100 ms instead of every 5 s.
  std::atomic<bool> done{false};
  // An event that fails three times in a row goes back to the store and is sent again only after a
  // load, so the clock has to move for all 300 to arrive.
  std::thread ticker([&] {
    while (!done) {
      now_ += 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (int i = 0; i < 300; ++i) mgr.Enqueue(Event(i));
  // Distinct values of "i" are counted, not deliveries, so an event that arrives twice cannot
  // stand in for one that is missing.
  std::set<std::string> seen;
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const auto& e : c.Events()) seen.insert(e["record"].value("i", ""));
        return seen.size() == 300;
      },
      std::chrono::seconds(60)))
      << seen.size();
  done = true;
  ticker.join();
  // The last answers may still be on their way when the last event is seen; Stop lets the worker
  // finish them and commit their deletions before the rows are counted.
  mgr.Stop();
  EXPECT_EQ(Rows(), 0);
}

}  // namespace
}  // namespace telemetry
