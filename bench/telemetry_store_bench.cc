// Event store insert rate against plain SQLite with the same journal (WAL)
// and synchronisation (FULL): one transaction per row, and rows batched the
// way the scheduler batches a move of new events.
//
//   telemetry_store_bench [ROWS_PER_ROW_CASE] [ROWS_PER_BATCHED_CASE] [BATCH]
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "telemetry/request_storage.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each event carries 50 fields, key0 to key49, with its index in the values and the time, so rows
// are alike in shape but not identical.
telemetry::RequestPtr Event(int i) {
  telemetry::EventRecord record;
  for (int k = 0; k < 50; ++k) record["key" + std::to_string(k)] = "value of " + std::to_string(i);
  auto r = std::make_shared<telemetry::TollexRequest>("bench", std::move(record), nullptr);
  r->event_time = 1700000000000 + i;
  return r;
}

double Rate(int rows, Clock::time_point start) {
  return rows / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int single = argc > 1 ? std::atoi(argv[1]) : 300;
  const int batched = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int batch = argc > 3 ? std::atoi(argv[3]) : 100;
  const std::string dir = "C:\\bench-store";
  std::filesystem::create_directories(platform::HostPath(dir));
  // Events are built before any clock starts, and the store and plain SQLite insert the same ones.
  // The single-row case takes its rows from the front of this list, so single must not exceed
  // batched.
  std::vector<telemetry::RequestPtr> events;
  for (int i = 0; i < batched; ++i) events.push_back(Event(i));

  telemetry::RequestStorage store;
  if (!store.Init(dir, "BENCHAPPKEY00001")) return 1;
  auto start = Clock::now();
  for (int i = 0; i < single; ++i) store.RecordRequest(events[static_cast<size_t>(i)].get(), 1);
  const double store_single = Rate(single, start);
  start = Clock::now();
  for (int i = 0; i < batched; i += batch) {
    const auto first = events.begin() + i;
    // The last batch may be short: 250 rows in batches of 100 go in as 100, 100 and 50.
    store.RecordRequests({first, first + std::min(batch, batched - i)}, 1);
  }
  const double store_batched = Rate(batched, start);

  const std::string plain_path = platform::HostPath(dir + "\\plain.db").string();
  SQLite::Database db(plain_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // With FULL in WAL mode SQLite syncs the log at every commit, so the number of commits weighs
  // heavily on the result.
  db.exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT, priority INTEGER, count INTEGER, "
          "time BIGINT, content BLOB, failed INTEGER, running INTEGER)");
  SQLite::Statement insert(db, "INSERT INTO t(code, priority, count, time, content, failed, running) "
                               "VALUES (?, 0, 0, ?, ?, 0, 1)");
  // The statement is prepared once, and reset is needed before it can be bound again for the next
  // row. Building the JSON falls inside the timed span.
  auto plain_insert = [&](const telemetry::TollexRequest& r) {
    insert.bind(1, r.event_code);
    insert.bind(2, static_cast<int64_t>(r.event_time));
    insert.bind(3, r.RecordJson());
    insert.exec();
    insert.reset();
  };
  start = Clock::now();
  // No transaction is open here, so SQLite commits each insert by itself.
  for (int i = 0; i < single; ++i) plain_insert(*events[static_cast<size_t>(i)]);
  const double plain_single = Rate(single, start);
  start = Clock::now();
  for (int i = 0; i < batched; i += batch) {
    // If an insert throws, the transaction rolls back as it goes out of scope.
    SQLite::Transaction t(db);
    for (int k = i; k < std::min(i + batch, batched); ++k) plain_insert(*events[static_cast<size_t>(k)]);
    t.commit();
  }
  const double plain_batched = Rate(batched, start);

  // A ratio below 1 means the store is slower: 8000 against 10000 rows/s prints 0.80.
  std::printf("store inserts, one transaction per row:   %9.0f rows/s  (plain SQLite WAL+FULL %9.0f rows/s, ratio %.2f)\n",
              store_single, plain_single, store_single / plain_single);
  std::printf("store inserts, %4d rows per transaction: %9.0f rows/s  (plain SQLite WAL+FULL %9.0f rows/s, ratio %.2f)\n",
              batch, store_batched, plain_batched, store_batched / plain_batched);
  return 0;
}
