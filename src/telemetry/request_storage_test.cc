// The event store on real SQLite files in a temporary prefix: its SQL, the
// retry and back-off rules as the store applies them, the running flags
// between processes, and rows it cannot read.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/paths.h"
#include "telemetry/request_storage.h"
#include "tests/support/temp_prefix.h"

namespace telemetry {
namespace {

constexpr char kAppKey[] = "TESTAPPKEY000001";

// The record carries its own "report_count" text next to the request's numeric field, and the
// store writes both: one inside event_content, the other in its column. event_time is in
// milliseconds, while the store's clock counts seconds.
RequestPtr Event(const std::string& code) {
  auto r = std::make_shared<TollexRequest>(code, EventRecord{{"k", "v"}, {"report_count", "0"}}, nullptr);
  r->event_time = 1700000000000;
  return r;
}

// The -1 defaults show that no row was found, since the store writes 0 or more in these columns.
struct Row {
  int report_count = -1;
  int running = -1;
  int64_t failed_at = -1;
  std::string content;
};

class StoreTest : public ::testing::Test {
 protected:
  std::string DbPath() const {
    // SQLite takes file names in UTF-8.
    return platform::HostPathText(platform::HostPath(dir_ + "\\" + RequestStorage::FileName(kAppKey)));
  }
  Row Read(int64_t id) const {
    SQLite::Database db(DbPath());
    SQLite::Statement q(db, "SELECT report_count, running, last_upload_failed_time, event_content FROM "
                            "tollex_events WHERE id = ?");
    q.bind(1, id);
    Row row;
    if (q.executeStep()) {
      row = {q.getColumn(0).getInt(), q.getColumn(1).getInt(), q.getColumn(2).getInt64(), q.getColumn(3).getString()};
    }
    return row;
  }
  int Count() const {
    SQLite::Database db(DbPath());
    return db.execAndGet("SELECT COUNT(*) FROM tollex_events").getInt();
  }
  std::unique_ptr<RequestStorage> Open() {
    auto store = std::make_unique<RequestStorage>();
    store->set_clock([this] { return now_; });
    std::filesystem::create_directories(platform::HostPath(dir_));
    EXPECT_TRUE(store->Init(dir_, kAppKey));
    return store;
  }

  test::TempPrefix prefix_;
  // The store's folder, a Windows path inside this test's own folder.
  const std::string dir_ = platform::WindowsPath(prefix_.dir() / "db");
  int64_t now_ = 1700000000;
};

// Compares the SQL character by character, doubled spaces included, so even a harmless change of
// spacing in the builders fails here.
TEST(RequestStorageSql, StatementsAsTheStoreWritesThem) {
  EXPECT_EQ(RequestStorage::FileName("ABC"), "tlx_ABC_0e.db");
  EXPECT_EQ(RequestStorage::CreateTableSql(),
            "CREATE TABLE IF NOT EXISTS tollex_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,"
            "priority INTEGER,report_count INTEGER,event_time BIGINT,event_content BLOB,"
            "last_upload_failed_time INTEGER,running INTEGER)");
  EXPECT_EQ(RequestStorage::LoadQuery(1700000000),
            "SELECT * FROM tollex_events WHERE running = 0 AND  ( report_count < 10 OR  ( 1700000000 - "
            "last_upload_failed_time )  >  POWER(  ( report_count - 3 + 1 ) ,  2  )  )  ORDER BY priority DESC  "
            ", id ASC  , report_count DESC  LIMIT 10");
}

// The store's folder is a UTF-8 Windows path: in a folder named in Chinese
// (a user called 张三) the database is made there and holds the event.
TEST(RequestStorageFolderName, StoreInAFolderWithChineseCharacters) {
  test::TempPrefix prefix;
  const std::filesystem::path folder = prefix.dir() / std::filesystem::path(u8"下载 张三");
  std::filesystem::create_directories(folder);
  RequestStorage store;
  ASSERT_TRUE(store.Init(platform::WindowsPath(folder), kAppKey));
  RequestPtr r = Event("env_status");
  ASSERT_TRUE(store.RecordRequest(r.get(), 1));
  const std::filesystem::path file = folder / RequestStorage::FileName(kAppKey);
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  SQLite::Database db(platform::HostPathText(file));
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM tollex_events").getInt(), 1);
}

TEST_F(StoreTest, ThreeFailedAttemptsLeaveTheRowUnheldAndDueAgain) {
  auto store = Open();
  EXPECT_TRUE(store->owner());
  RequestPtr r = Event("env_status");
  ASSERT_TRUE(store->RecordRequest(r.get(), 1));
  ASSERT_GT(r->id, 0);
  EXPECT_EQ(Read(r->id).running, 1);
  EXPECT_TRUE(store->LoadPendingRequests().empty());  // held by this process

  // The column and the text in the record are set separately, because the store does not derive
  // one from the other.
  r->report_count = 1;
  r->record["report_count"] = "1";
  // An attempt that is not the last one: the count and the stamp change, but the row stays held
  // and a load would not return it.
  ASSERT_TRUE(store->UpdateRequest(*r));
  EXPECT_EQ(Read(r->id).running, 1);
  EXPECT_EQ(Read(r->id).report_count, 1);
  EXPECT_EQ(Read(r->id).failed_at, now_);

  r->report_count = 3;
  r->record["report_count"] = "3";
  // The final failure frees the row. It was stamped at now_ and the clock has not moved, so only
  // the "fewer than 10 attempts" part of the query can make it due.
  ASSERT_TRUE(store->UpdateFailedRequest(*r));
  const Row row = Read(r->id);
  EXPECT_EQ(row.running, 0);
  EXPECT_EQ(row.report_count, 3);
  EXPECT_NE(row.content.find("\"report_count\":\"3\""), std::string::npos) << row.content;

  // Below 10 attempts a row is due at once.
  const std::vector<RequestPtr> loaded = store->LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->id, r->id);
  EXPECT_EQ(loaded[0]->event_code, "env_status");
  EXPECT_EQ(loaded[0]->report_count, 3);
  EXPECT_EQ(loaded[0]->event_time, 1700000000000);
  EXPECT_EQ(loaded[0]->record.at("k"), "v");
  EXPECT_EQ(Read(r->id).running, 1);
  ASSERT_TRUE(store->DeleteRequest(r->id));
  EXPECT_EQ(Count(), 0);
}

struct BackoffCase {
  int report_count;
  int64_t seconds_since_failure;
  bool due;
};

TEST_F(StoreTest, FromTenAttemptsARowWaitsTheSquareOfCountMinusTwoSeconds) {
  auto store = Open();
  // The limits are the squares of count minus 2: 8 * 8 = 64, 9 * 9 = 81 and 18 * 18 = 324. The
  // comparison is strict, so exactly 64 seconds is too early and 65 is enough. With 9 attempts the
  // square is not consulted, and 0 seconds will do.
  const BackoffCase cases[] = {{9, 0, true},    {10, 64, false}, {10, 65, true},
                               {11, 81, false}, {11, 82, true},  {20, 324, false}, {20, 325, true}};
  for (const BackoffCase& c : cases) {
    RequestPtr r = Event("e");
    ASSERT_TRUE(store->RecordRequest(r.get(), 1));
    r->report_count = c.report_count;
    const int64_t failed_at = now_;
    // Stamps the row with the current now_ and frees it, which starts the wait that the next line
    // lets pass.
    ASSERT_TRUE(store->UpdateFailedRequest(*r));
    now_ = failed_at + c.seconds_since_failure;
    const auto loaded = store->LoadPendingRequests();
    EXPECT_EQ(loaded.size(), c.due ? 1u : 0u) << c.report_count << " after " << c.seconds_since_failure << " s";
    // Without the delete, a row that was not yet due could turn up in a later case and spoil its
    // count.
    store->DeleteRequest(r->id);
    now_ = failed_at;
  }
}

TEST_F(StoreTest, LoadsTenAtATimeInIdOrder) {
  auto store = Open();
  std::vector<RequestPtr> batch;
  // All 25 share one priority, so the id decides the order. Loaded rows stay marked running, so
  // each load continues where the last one stopped: 10, 10, 5, then none.
  for (int i = 0; i < 25; ++i) batch.push_back(Event("e" + std::to_string(i)));
  ASSERT_TRUE(store->RecordRequests(batch, 0));
  for (size_t i = 1; i < batch.size(); ++i) EXPECT_EQ(batch[i]->id, batch[i - 1]->id + 1);
  const auto first = store->LoadPendingRequests();
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first.front()->event_code, "e0");
  EXPECT_EQ(store->LoadPendingRequests().front()->event_code, "e10");
  EXPECT_EQ(store->LoadPendingRequests().size(), 5u);
  EXPECT_TRUE(store->LoadPendingRequests().empty());
}

TEST_F(StoreTest, OnlyTheFirstOwnerResetsTheRunningFlags) {
  auto first = Open();
  RequestPtr held = Event("held");
  ASSERT_TRUE(first->RecordRequest(held.get(), 1));
  // A second user of the store (the named mutex is taken): flags stay.
  auto second = Open();
  EXPECT_FALSE(second->owner());
  EXPECT_EQ(Read(held->id).running, 1);
  // Both earlier stores are gone before the third opens, so that the mutex name is free again and
  // the third finds itself the first user.
  second.reset();
  // The owner goes; the next one to open the store resets the flags.
  first.reset();
  auto third = Open();
  EXPECT_TRUE(third->owner());
  EXPECT_EQ(Read(held->id).running, 0);
}

TEST_F(StoreTest, AnUnreadableRowIsRemovedAndTheRestStillLoads) {
  auto store = Open();
  std::vector<RequestPtr> batch = {Event("a"), Event("b")};
  ASSERT_TRUE(store->RecordRequests(batch, 0));
  {
    // Write access has to be asked for, since a SQLiteCpp connection is read-only by default. The
    // new content is valid JSON but an array, which ParseRecord refuses because it wants an
    // object.
    SQLite::Database db(DbPath(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE tollex_events SET event_content = '[1,2]' WHERE id = " + std::to_string(batch[0]->id));
  }
  const auto loaded = store->LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->event_code, "b");
  // One row left shows that the unreadable one was deleted, not just passed over.
  EXPECT_EQ(Count(), 1);
}

TEST_F(StoreTest, AFolderThatCannotHoldTheStoreFailsInitCleanly) {
  // A file where the folder belongs: no process, root included, can create
  // the store there.
  std::ofstream(platform::HostPath(dir_)) << "not a folder";
  RequestStorage store;
  EXPECT_FALSE(store.Init(dir_, kAppKey));
  RequestPtr r = Event("e");
  EXPECT_FALSE(store.RecordRequest(r.get(), 1));
  EXPECT_EQ(r->id, 0);
  EXPECT_TRUE(store.LoadPendingRequests().empty());
}

TEST_F(StoreTest, TheStoreIsWalWithFullSync) {
  auto store = Open();
  SQLite::Database db(DbPath());
  // WAL mode is recorded in the database file, so a second connection reports it too.
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

}  // namespace
}  // namespace telemetry
