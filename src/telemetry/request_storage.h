// The event store: one SQLite file per app key ("tlx_<app key>_0e.db" in
// the configured folder), table "tollex_events", WAL journal with full
// synchronisation. A row is an event not yet accepted by the collection
// service; "running" is 1 while a process holds it (queued or in flight).
// The process that owns the named mutex "TTollexClient_<app key>" resets
// the running flags at start, so rows left by a process that ended are sent
// again. Used from the scheduler's worker thread only. Store errors are
// logged and reported as failure, never thrown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/named_mutex.h"
#include "telemetry/tollex_request.h"

namespace SQLite {
class Database;
}

namespace telemetry {

class RequestStorage {
 public:
  static constexpr char kTable[] = "tollex_events";
  // How long a statement waits for another process's lock before failing.
  static constexpr int kBusyTimeoutMs = 200;

  RequestStorage();
  ~RequestStorage();

  // directory: a Windows path; empty means the user's application-data
  // folder \Morvane\tollex.
  bool Init(const std::string& directory, const std::string& app_key);
  bool CreateTableIfNotExist();
  bool UpdateRequestState();
  // Inserts the request; its id is set (0 when the insert failed).
  bool RecordRequest(TollexRequest* request, int running);
  // The same for several requests in one transaction.
  bool RecordRequests(const std::vector<RequestPtr>& requests, int running);
  bool DeleteRequest(int64_t id);
  bool UpdateRequest(const TollexRequest& request);
  bool UpdateFailedRequest(const TollexRequest& request);
  // Up to 10 rows that are due, marked running; their uploader is unset.
  std::vector<RequestPtr> LoadPendingRequests();

  // Groups the operations that follow into one transaction until
  // CommitBatch: one synchronised write instead of one per operation. Each
  // operation stays whole (a failed one leaves nothing behind).
  void BeginBatch();
  bool CommitBatch();
  bool in_batch() const { return in_batch_; }

  static std::string FileName(const std::string& app_key);
  static std::string CreateTableSql();
  static std::string LoadQuery(int64_t now_seconds);
  const std::string& path() const { return path_; }
  // Whether this process reset the running flags (it owns the store).
  bool owner() const { return owner_; }
  // The clock for failure stamps and the back-off (seconds since 1970).
  void set_clock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

 private:
  bool Insert(TollexRequest* request, int running);
  bool Update(const TollexRequest& request, bool with_running);

  std::unique_ptr<SQLite::Database> db_;
  platform::NamedMutex mutex_;
  std::string path_;
  std::string app_key_;
  bool owner_ = false;
  bool in_batch_ = false;
  std::function<int64_t()> clock_;
};

}  // namespace telemetry
