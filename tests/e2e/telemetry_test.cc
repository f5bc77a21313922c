// Telemetry end to end: the installer and a flood of reports against the
// velnora-collector program on loopback, each in a fresh prefix.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "tests/e2e/install_fixture.h"
#include "tests/support/collector.h"

namespace test {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Walks the whole prefix and returns the first file with the store's name. When there is none the
// result is an empty string, so a caller has to check it before opening a database with it.
std::string FindStore(const fs::path& prefix) {
  for (const auto& e : fs::recursive_directory_iterator(prefix)) {
    if (e.path().filename() == "tlx_VLNR0INSTALLER01_0e.db") return e.path().string();
  }
  return {};
}

// Writes the telemetry settings under the product's key in the local machine hive, so it has to
// run before the program that should use them is started. A port of 0 stands for the collector's
// own port; another value replaces the port while the public key file stays that of c. A second
// call overwrites the first, which lets a test move from a dead port to the live one.
void PointAtCollector(const Collector& c, int port = 0) {
  const std::string key = kProductKey;
  platform::reg::CreateKey(platform::Hive::kLocalMachine, key);
  platform::reg::SetValue(platform::Hive::kLocalMachine, key, "TelemetryHost", platform::RegValue::String("127.0.0.1"));
  platform::reg::SetValue(platform::Hive::kLocalMachine, key, "TelemetryPort",
                          platform::RegValue::Qword(static_cast<uint64_t>(port ? port : c.port())));
  platform::reg::SetValue(platform::Hive::kLocalMachine, key, "TelemetryPublicKeyFile",
                          platform::RegValue::String(platform::WindowsPath(c.public_key())));
}

// A port nobody listens on.
int ClosedPort() {
  Collector probe;
  // The port has to be read while the probe still runs; after Stop() the number is kept but the
  // listener is gone.
  const int port = probe.port();
  probe.Stop();
  return port;
}

// Runs the flood program to its end and returns the JSON it prints. The arguments are taken by
// value because the program's name is put in front of them here.
Json FloodRun(std::vector<std::string> args) {
  args.insert(args.begin(), "telemetry_flood");
  const ProgramResult r = RunProgram(args, {}, 590);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // With exceptions switched off, output that is not JSON gives a discarded value, so the failure
  // below can show the program's output and error text.
  const Json j = Json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
  return j;
}

TEST(TelemetryE2E, SilentInstallDeliversItsEventsWithTheirParameters) {
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  Collector c;
  ASSERT_TRUE(c.ok());
  PointAtCollector(c);
  const ProgramResult r = s.Install({"--engine-type=1"});
  ASSERT_EQ(r.exit_code, 0) << s.harness().Log();

  // The installer has already exited here, but the collector is polled rather than read once, so
  // events that become visible a little late do not fail the test.
  ASSERT_TRUE(WaitFor([&] { return c.EventsWithCode("common_action").size() >= 2; }, std::chrono::seconds(10)));
  const auto env = c.EventsWithCode("env_status");
  ASSERT_EQ(env.size(), 1u);
  const Json& e = env[0]["record"];
  EXPECT_EQ(e["source"], "VelnoraInstaller.exe");
  for (const char* key : {"hyperv_state", "vt_state", "vt_support", "ept_state", "base_board_vendor"}) {
    EXPECT_TRUE(e.contains(key)) << key;
  }
  // Keyed by state, so two events with the same state would fall together here. The total of 3 at
  // the end of the test (one env_status, start and complete) is what rules out such a repeat.
  std::map<std::string, Json> actions;
  for (const auto& a : c.EventsWithCode("common_action")) actions[a["record"]["state"]] = a["record"];
  ASSERT_EQ(actions.count("start"), 1u);
  ASSERT_EQ(actions.count("complete"), 1u);
  const Json& done = actions["complete"];
  EXPECT_EQ(done["new_install"], "1");
  for (const char* key : {"appid", "apptype", "channel_id", "build_id", "installer_version", "from_source", "exp_id"}) {
    EXPECT_TRUE(done.contains(key)) << key;
  }
  // Common and dynamic parameters; the component versions are read when the
  // event goes out, after the install wrote them.
  EXPECT_EQ(done["biz_id"], "Velnora");
  EXPECT_EQ(done["system_type"], "windows");
  EXPECT_EQ(done["main_version"], "5.1.0.10");
  EXPECT_EQ(done["velnora_version"], "5.1.0.10");
  EXPECT_EQ(done["region"], "CN");
  EXPECT_EQ(done["log_version"], "1.1.2.1");
  // The expected identifier comes from the registry of this prefix, where the install left it;
  // both fields of the event must carry that same value.
  const std::string svid =
      InstallerHarness::Value(platform::Hive::kLocalMachine, std::string(kProductKey) + "\\Env", "svid").AsString();
  EXPECT_EQ(done["guid"], svid);
  EXPECT_EQ(done["A3"], svid);
  // One session for the run.
  std::set<std::string> sessions;
  // A record without a session_id adds an empty string to the set, so one such record among others
  // that have it makes the size 2 and fails the check.
  for (const auto& ev : c.Events()) sessions.insert(ev["record"].value("session_id", ""));
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(c.Events().size(), 3u);
}

TEST(TelemetryE2E, WithTheCollectorDownALaterRunDeliversEveryStoredEvent) {
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  Collector c;
  ASSERT_TRUE(c.ok());
  // The collector runs, but the installer is sent to a closed port: its events can reach the store
  // and not the collector, which the empty event list below confirms.
  PointAtCollector(c, ClosedPort());
  ASSERT_EQ(s.Install({"--engine-type=1"}).exit_code, 0) << s.harness().Log();
  const std::string store = FindStore(s.harness().prefix().dir());
  ASSERT_FALSE(store.empty());
  int64_t stored = 0;
  {
    // Opened read-only so that counting cannot change what the later run has to deliver; 2000 is
    // the time in milliseconds to wait for a lock.
    SQLite::Database db(store, SQLite::OPEN_READONLY, 2000);
    stored = db.execAndGet("SELECT COUNT(*) FROM tollex_events").getInt64();
  }
  EXPECT_EQ(stored, 3);  // env_status, common_action start and complete
  EXPECT_TRUE(c.Events().empty());

  // A later process of the product, with the collector reachable.
  PointAtCollector(c);
  // The run reports one event of its own, so the collector should end with 3 stored events plus 1
  // flood event. The exact counts below catch a lost event as well as one delivered twice.
  const Json run = FloodRun({"--count", "1", "--wait-delivered", "60"});
  EXPECT_TRUE(run.value("delivered", false)) << run.dump();
  EXPECT_EQ(c.EventsWithCode("env_status").size(), 1u);
  EXPECT_EQ(c.EventsWithCode("common_action").size(), 2u);
  ASSERT_EQ(c.EventsWithCode("flood").size(), 1u);
  // A new run, a new session; the same device.
  const Json later = c.EventsWithCode("flood")[0]["record"];
  const Json earlier = c.EventsWithCode("env_status")[0]["record"];
  // The stored event was sent by the later process but must keep the session it was reported in;
  // stamping it again when it is sent would make the two equal.
  EXPECT_NE(later["session_id"], earlier["session_id"]);
  EXPECT_EQ(later["guid"], earlier["guid"]);
}

// Telemetry failures leave the install's result alone and its shut-down
// wait within the client's stop wait (1 s).
TEST(TelemetryE2E, DeadCollectorUnwritableStoreOrLockedStoreChangeNothing) {
  // arrange runs after the collector is set up and the registry points at it, so a case can
  // override either before the install starts.
  struct Case {
    const char* what;
    std::function<void(InstallScenario&, Collector&)> arrange;
  };
  // Lives outside the cases because the last one fills it through a captured reference, and the
  // lock must hold from arrange until the install has ended.
  std::unique_ptr<SQLite::Database> lock_holder;
  // The undisturbed case has to stay first: its time becomes the baseline for the others.
  const Case cases[] = {
      {"collector up", [](InstallScenario&, Collector&) {}},
      {"collector accepts and never answers", [](InstallScenario&, Collector& c) { c.SetMode("stall"); }},
      {"nobody listens", [](InstallScenario&, Collector& c) { PointAtCollector(c, ClosedPort()); }},
      {"a file where the store's folder belongs",
       [](InstallScenario&, Collector&) {
         // A plain file takes the path of the db folder, so the folder cannot be created and the
         // store cannot be opened inside it.
         const fs::path db = platform::HostPath(
             *platform::GetKnownFolder(platform::KnownFolder::kRoamingAppData) + "\\Morvane\\Velnora\\db");
         fs::create_directories(db.parent_path());
         std::ofstream(db) << "not a folder";
       }},
      {"the store locked by another process",
       [&lock_holder](InstallScenario&, Collector&) {
         const fs::path db = platform::HostPath(
             *platform::GetKnownFolder(platform::KnownFolder::kRoamingAppData) +
             "\\Morvane\\Velnora\\db\\tlx_VLNR0INSTALLER01_0e.db");
         fs::create_directories(db.parent_path());
         lock_holder = std::make_unique<SQLite::Database>(db.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
         // In the rollback-journal mode chosen here an exclusive transaction shuts out readers as
         // well as writers; in WAL mode readers would still get in. No COMMIT follows, so the lock
         // lasts until the connection closes.
         lock_holder->exec("PRAGMA journal_mode=DELETE; CREATE TABLE IF NOT EXISTS x(y); BEGIN EXCLUSIVE;");
       }},
  };
  double baseline = 0;
  for (const Case& k : cases) {
    InstallScenario s;
    s.Serve(InstallScenario::Engine());
    // The stall is far longer than the 4 s margin below, so an install that waited for the
    // collector's answer would show up as too slow.
    Collector c({"--stall-ms", "20000"});
    ASSERT_TRUE(c.ok());
    PointAtCollector(c);
    k.arrange(s, c);
    const auto start = Clock::now();
    const ProgramResult r = s.Install({"--engine-type=1"});
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    // Closing the connection rolls the transaction back and frees the file before this case's
    // prefix goes away.
    lock_holder.reset();
    EXPECT_EQ(r.exit_code, 0) << k.what << "\n" << s.harness().Log();
    std::printf("%s: %.2f s\n", k.what, took);
    // Zero means not measured yet. If the first case takes 6 s, each later one must stay under 10
    // s.
    if (baseline == 0) {
      baseline = took;
    } else {
      // Generous: the machine is shared; the stop wait is 1 s.
      EXPECT_LT(took, baseline + 4.0) << k.what;
    }
  }
}

TEST(TelemetryE2E, KillDuringAFloodKeepsTheStoreWholeAndLosesNoCommittedEvent) {
  InstallerHarness h;
  Collector c({"--stall-ms", "1000"});
  ASSERT_TRUE(c.ok());
  PointAtCollector(c);
  {
    // The first events go through; then the collector stalls, so what is
    // reported piles up in the store and must come back through the loads
    // (10 every 5 s) of the later run.
    Background flood({"telemetry_flood", "--count", "1000000", "--rate", "40"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    c.SetMode("stall");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The count is set high so that the flood is still reporting at this moment. SIGKILL cannot be
    // handled, so no shut-down code gets to flush or close the store.
    flood.Kill(SIGKILL);
    // Waits for the process to be gone before the store is opened and checked.
    flood.Wait();
  }
  const std::string store = FindStore(h.prefix().dir());
  ASSERT_FALSE(store.empty());
  // Taken before the next run, which delivers from this same store. Events that were still only in
  // the flood's memory at the kill are not in the set and are not asked for.
  std::set<std::string> committed;
  {
    SQLite::Database db(store, SQLite::OPEN_READONLY, 2000);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    SQLite::Statement q(db, "SELECT event_content FROM tollex_events");
    while (q.executeStep()) committed.insert(Json::parse(q.getColumn(0).getString()).value("log_id", ""));
  }
  const size_t before = c.Events().size();
  std::printf("delivered before the kill: %zu, stored: %zu\n", before, committed.size());
  EXPECT_GT(committed.size(), 0u);
  c.SetMode("ok");
  // A count of 0 adds no new events, so the run has just the stored ones to deliver.
  const Json run = FloodRun({"--count", "0", "--wait-delivered", "300"});
  EXPECT_TRUE(run.value("delivered", false)) << run.dump();
  std::set<std::string> arrived;
  for (const auto& e : c.Events()) arrived.insert(e["record"].value("log_id", ""));
  // Asks that each committed id arrived at least once. Repeats vanish in the set, so an event
  // delivered before the kill and again from the store is accepted.
  for (const std::string& id : committed) EXPECT_EQ(arrived.count(id), 1u) << id;
}

// Every other connection is reset. What fails three times in a row goes to
// the store and comes back with the loads (10 every 5 s), so the test checks
// that every event was delivered or is stored for a later load, and counts
// the duplicates.
TEST(TelemetryE2E, AFlappingCollectorLosesNoneOfTenThousandEvents) {
  InstallerHarness h;
  Collector c({"--mode", "flap"});
  ASSERT_TRUE(c.ok());
  PointAtCollector(c);
  // Waits for idle instead of delivered, because events may rightly still be in the store when
  // this run ends.
  const Json run = FloodRun({"--count", "10000", "--wait-idle", "400"});
  std::map<std::string, int> seen;
  for (const auto& e : c.EventsWithCode("flood")) ++seen[e["record"].value("i", "")];
  int duplicates = 0;
  // An event that arrived three times adds 2 to the duplicates, one that arrived once adds 0.
  for (const auto& [i, n] : seen) duplicates += n - 1;
  std::set<std::string> stored;
  {
    SQLite::Database db(FindStore(h.prefix().dir()), SQLite::OPEN_READONLY, 2000);
    SQLite::Statement q(db, "SELECT event_content FROM tollex_events");
    while (q.executeStep()) stored.insert(Json::parse(q.getColumn(0).getString()).value("i", ""));
  }
  std::set<std::string> all;
  for (const auto& [i, n] : seen) all.insert(i);
  all.insert(stored.begin(), stored.end());
  // The union counts an event that was both delivered and stored once: 9990 delivered and 15
  // stored with 5 in common make 10000. Duplicates are printed below but do not fail the test.
  EXPECT_EQ(all.size(), 10000u);
  std::printf("flapping: %zu delivered, %zu stored for a later load, %d duplicates, %lld connections; %s\n",
              seen.size(), stored.size(), duplicates, static_cast<long long>(c.Stat("connections")),
              run.dump().c_str());
}

}  // namespace
}  // namespace test
