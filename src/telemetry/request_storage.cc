#include "telemetry/request_storage.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "telemetry/sdk_log.h"

namespace telemetry {
namespace {

// Backs the POWER call in LoadQuery, so the back-off does not depend on SQLite having been built
// with its own math functions.
void SqlPower(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 2) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_double(context, std::pow(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
}

// The event content as stored: a flat JSON object of strings.
bool ParseRecord(const std::string& text, EventRecord* record) {
  // With exceptions switched off, malformed text gives a discarded value, which is not an object
  // and so fails the next test. On false the record may be partly filled, and the caller drops it.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return false;
  for (const auto& [key, value] : j.items()) {
    if (!value.is_string()) return false;
    (*record)[key] = value.get<std::string>();
  }
  return true;
}

std::string DefaultDirectory() {
  const auto roaming = platform::GetKnownFolder(platform::KnownFolder::kRoamingAppData);
  if (!roaming) return {};
  std::error_code ec;
  const std::string morvane = platform::JoinPath(*roaming, "Morvane");
  const std::string tollex = platform::JoinPath(morvane, "tollex");
  std::filesystem::create_directories(platform::HostPath(tollex), ec);
  return ec ? std::string() : tollex;
}

// One operation as a unit: a savepoint, which is a transaction of its own
// outside a batch and a part of the batch's transaction inside one.
class Unit {
 public:
  // A savepoint is used because BEGIN fails inside an open transaction, while a savepoint can be
  // nested in the one BeginBatch started.
  explicit Unit(SQLite::Database& db) : db_(db) { db_.exec("SAVEPOINT op"); }
  ~Unit() {
    if (done_) return;
    try {
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow to
      // close it.
      db_.exec("ROLLBACK TO op");
      db_.exec("RELEASE op");
    } catch (const std::exception&) {
      // The transaction is gone already (SQLite rolled it back itself).
    }
  }
  void Commit() {
    // done_ is set only after RELEASE succeeds. Outside a batch RELEASE is the real commit and can
    // throw, for instance when the database is busy; the destructor then still rolls back.
    db_.exec("RELEASE op");
    done_ = true;
  }

 private:
  SQLite::Database& db_;
  bool done_ = false;
};

}  // namespace

RequestStorage::RequestStorage() : clock_(NowSeconds) {}
RequestStorage::~RequestStorage() = default;

std::string RequestStorage::FileName(const std::string& app_key) { return "tlx_" + app_key + "_" + "0e" + ".db"; }

std::string RequestStorage::CreateTableSql() {
  // The two arrays are joined index by index, and the separating commas sit in the types, so the
  // last type has none. LoadPendingRequests reads SELECT * by position, so a new or moved column
  // changes its indexes too.
  static const char* kColumns[] = {"id", "event_code", "priority", "report_count", "event_time",
                                   "event_content", "last_upload_failed_time", "running"};
  static const char* kTypes[] = {" INTEGER PRIMARY KEY AUTOINCREMENT,", " TEXT,", " INTEGER,", " INTEGER,",
                                 " BIGINT,", " BLOB,", " INTEGER,", " INTEGER"};
  std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + kTable + "(";
  for (size_t i = 0; i < std::size(kColumns); ++i) sql += std::string(kColumns[i]) + kTypes[i];
  return sql + ")";
}

// A free row is due when it has fewer than 10 attempts, or when more than (report_count - 2)
// squared seconds have passed since its last failure. At 10 attempts that is 8 * 8 = 64, so the
// row becomes due after 65 seconds. Higher priority goes first, then the older id.
std::string RequestStorage::LoadQuery(int64_t now_seconds) {
  const std::string backoff = std::string(" ( ") + std::to_string(now_seconds) + " - " + "last_upload_failed_time" +
                              " ) " + " > " + " POWER( " + " ( " + "report_count" + " - " + "3" + " + 1 )" + " , " +
                              " 2 " + " ) ";
  return std::string("SELECT * FROM ") + "tollex_events" + " WHERE " + "running" + " = " + "0" + " AND " + " ( " +
         "report_count" + " < " + "10" + " OR " + backoff + " ) " + " ORDER BY " + "priority" + " DESC " + " , " +
         "id" + " ASC " + " , " + "report_count" + " DESC " + " LIMIT " + "10";
}

bool RequestStorage::Init(const std::string& directory, const std::string& app_key) {
  app_key_ = app_key;
  std::string dir = directory.empty() ? DefaultDirectory() : directory;
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  const std::string windows_path = dir + FileName(app_key);
  path_ = platform::HostPathText(platform::HostPath(windows_path));  // SQLite takes UTF-8 names
  try {
    db_ = std::make_unique<SQLite::Database>(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
  } catch (const std::exception& e) {
    SdkLog(kLogError, "db init error:%s, path: %s", e.what(), windows_path.c_str());
    return false;
  }
  if (!CreateTableIfNotExist()) return false;
  return UpdateRequestState();
}

bool RequestStorage::CreateTableIfNotExist() {
  try {
    // SQL functions belong to a connection, so POWER is registered at each open. The SELECT below
    // tries it at once, so that a missing function fails Init and not a later load.
    db_->createFunction("POWER", 2, true, nullptr, SqlPower);
    db_->exec(CreateTableSql());
    SQLite::Statement check(*db_, "SELECT POWER(2, 2)");
    check.executeStep();
    db_->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    return true;
  } catch (const std::exception& e) {
    SdkLog(kLogError, "db query error:%s", e.what());
    return false;
  }
}

bool RequestStorage::UpdateRequestState() {
  bool already_exists = false;
  if (!mutex_.Create("TTollexClient_" + app_key_, &already_exists)) {
    SdkLog(kLogError, "store mutex cannot be created");
    return false;
  }
  // Another user of the store is alive, and rows marked running may be in its hands. Clearing the
  // flags here would let both send the same events.
  if (already_exists) return true;
  owner_ = true;
  try {
    db_->exec(std::string("UPDATE ") + kTable + " SET " + "running" + " = " + "0");
    SdkLog(kLogInfo, "update db state........");
    return true;
  } catch (const std::exception& e) {
    SdkLog(kLogError, "db query error:%s", e.what());
    return false;
  }
}

bool RequestStorage::Insert(TollexRequest* request, int running) {
  SQLite::Statement insert(*db_, std::string("INSERT INTO ") + kTable + " (" +
                                     "event_code, priority, report_count, event_time, event_content, "
                                     "last_upload_failed_time, running" +
                                     ")" + " VALUES " + "(?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, request->event_code);
  insert.bind(2, request->priority);
  insert.bind(3, request->report_count);
  insert.bind(4, static_cast<int64_t>(request->event_time));
  insert.bind(5, request->RecordJson());
  insert.bind(6, 0);
  insert.bind(7, running);
  insert.exec();
  // last_insert_rowid is kept per connection, so an insert by another process cannot disturb the
  // id read here. Insert lets exceptions through; its callers turn them into false and an id of 0.
  SQLite::Statement last(*db_, "SELECT last_insert_rowid()");
  request->id = last.executeStep() ? last.getColumn(0).getInt64() : 0;
  return true;
}

bool RequestStorage::RecordRequest(TollexRequest* request, int running) {
  if (!db_) return false;
  try {
    return Insert(request, running);
  } catch (const std::exception& e) {
    request->id = 0;
    SdkLog(kLogError, "db query error:%s", e.what());
    return false;
  }
}

bool RequestStorage::RecordRequests(const std::vector<RequestPtr>& requests, int running) {
  if (!db_ || requests.empty()) return false;
  try {
    Unit unit(*db_);
    for (const RequestPtr& request : requests) Insert(request.get(), running);
    unit.Commit();
    return true;
  } catch (const std::exception& e) {
    // The unit has been rolled back by now, so ids given to the requests inserted before the
    // failure point to no row and are cleared.
    for (const RequestPtr& request : requests) request->id = 0;
    SdkLog(kLogError, "db query error:%s", e.what());
    return false;
  }
}

bool RequestStorage::DeleteRequest(int64_t id) {
  // Id 0 means the request was never stored. An id without a row still counts as success, since
  // the DELETE then simply matches nothing.
  if (!db_ || id == 0) return false;
  try {
    db_->exec(std::string("DELETE FROM ") + kTable + " WHERE " + "id" + "=" + std::to_string(id));
    return true;
  } catch (const std::exception& e) {
    SdkLog(kLogError, "db query error:%s", e.what());
    return false;
  }
}

// Rewrites content, attempt count and failure stamp, and with with_running also sets running to 0,
// which frees the row for a later load. Without it the row stays held by this process between
// attempts. The stamp comes from clock_ in both cases, and it is what the back-off in LoadQuery
// counts from.
bool RequestStorage::Update(const TollexRequest& request, bool with_running) {
  if (!db_ || request.id == 0) return false;
  try {
    std::string sql = std::string("UPDATE ") + kTable + " SET " + "event_content" + " = ?, " + "report_count" +
                      " = ?, " + "last_upload_failed_time" + (with_running ? " = ?, " : " = ?");
    if (with_running) sql += std::string("running") + " = ?";
    sql += std::string(" WHERE ") + "id" + "=" + std::to_string(request.id);
    SQLite::Statement update(*db_, sql);
    update.bind(1, request.RecordJson());
    update.bind(2, request.report_count);
    update.bind(3, static_cast<int64_t>(clock_()));
    if (with_running) update.bind(4, 0);
    update.exec();
    return true;
  } catch (const std::exception& e) {
    SdkLog(kLogError, "db query error:%s", e.what());
    return false;
  }
}

bool RequestStorage::UpdateRequest(const TollexRequest& request) { return Update(request, false); }
bool RequestStorage::UpdateFailedRequest(const TollexRequest& request) { return Update(request, true); }

void RequestStorage::BeginBatch() {
  // A second call inside a batch does nothing, so batches do not nest. If BEGIN fails, in_batch_
  // stays false and the operations that follow commit one by one.
  if (!db_ || in_batch_) return;
  try {
    db_->exec("BEGIN");
    in_batch_ = true;
  } catch (const std::exception& e) {
    SdkLog(kLogError, "db query error:%s", e.what());
  }
}

bool RequestStorage::CommitBatch() {
  if (!db_ || !in_batch_) return true;
  // Cleared before COMMIT, so that a failed commit does not block the next BeginBatch.
  in_batch_ = false;
  try {
    db_->exec("COMMIT");
    return true;
  } catch (const std::exception& e) {
    SdkLog(kLogError, "db query error:%s", e.what());
    try {
      // A COMMIT that fails because the database is busy leaves the transaction open, and it must
      // be rolled back before a new BEGIN can work. Autocommit being on again means SQLite has
      // already ended it, and ROLLBACK would only raise another error.
      if (!db_->getHandle() || !sqlite3_get_autocommit(db_->getHandle())) db_->exec("ROLLBACK");
    } catch (const std::exception&) {
    }
    return false;
  }
}

std::vector<RequestPtr> RequestStorage::LoadPendingRequests() {
  std::vector<RequestPtr> loaded;
  if (!db_) return loaded;
  try {
    // Selecting and marking form one unit, so a failure does not leave rows marked running that no
    // one was given. The unit is declared before the statements, so on an exception they are
    // finalized first and the rollback runs last.
    Unit unit(*db_);
    SQLite::Statement query(*db_, LoadQuery(clock_()));
    SQLite::Statement mark(*db_, std::string("UPDATE ") + kTable + " SET " + "running" + "=" + "1" + " WHERE " +
                                     "id" + "=?");
    // Deleted after the loop, so that the table loses no rows while the query is still stepping
    // through it. These rows count towards the limit of 10, so a load can return fewer although
    // more are due.
    std::vector<int64_t> unreadable;
    while (query.executeStep()) {
      const int64_t id = query.getColumn(0).getInt64();
      EventRecord record;
      // A row that can never be sent would otherwise come back at every
      // load and hold the rows behind it; it is removed instead.
      if (!ParseRecord(query.getColumn(5).getString(), &record)) {
        unreadable.push_back(id);
        continue;
      }
      auto request = std::make_shared<TollexRequest>(query.getColumn(1).getString(), std::move(record), nullptr);
      request->id = id;
      request->priority = query.getColumn(2).getInt();
      request->report_count = query.getColumn(3).getInt();
      request->event_time = query.getColumn(4).getInt64();
      mark.bind(1, id);
      mark.exec();
      // A statement must be reset before it can be bound again for the next row.
      mark.reset();
      loaded.push_back(std::move(request));
    }
    for (int64_t id : unreadable) {
      SdkLog(kLogError, "event %lld has unreadable content, removed", static_cast<long long>(id));
      db_->exec(std::string("DELETE FROM ") + kTable + " WHERE " + "id" + "=" + std::to_string(id));
    }
    // Ends the read before the unit is released, so no cursor is open during the commit.
    query.reset();
    unit.Commit();
  } catch (const std::exception& e) {
    SdkLog(kLogError, "LoadPendingRequests db error:%s", e.what());
    // The rollback has set these rows free again. Returning them as well would send them now and
    // once more after the next load.
    loaded.clear();
  }
  return loaded;
}

}  // namespace telemetry
