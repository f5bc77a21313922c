// The telemetry client's scheduler: takes reported requests, keeps them in
// the event store and sends them from a pool of threads, retrying a failed
// send at once up to three attempts and later, from the store, with a
// growing delay.
//
// Threads: reporters append to the new-request list (mutex new_mu_); one
// worker thread owns the waiting and in-flight lists and every store
// operation; the pool threads run one upload each and hand the outcome back
// as a completion (mutex completion_mu_), which the worker runs. The worker
// wakes every 300 ms and whenever a completion arrives.
//
// Store changes (new rows, deletions, updates) of the worker's passes share
// one transaction, written out at the latest 100 ms after it began and at
// once when nothing is left to send: one synchronised write per batch
// instead of one per event. A crash loses at most the batch's last 100 ms:
// events reported then (never acknowledged as stored) and deletions of
// delivered events (which are sent again).
//
// Stop waits at most the stop wait for the queues to drain, then abandons
// the uploads still waiting for an answer and joins every thread; what was
// not delivered stays in the store (new requests are stored with running
// 0, the others keep running 1 until the next process that owns the store
// resets them).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/request_storage.h"
#include "telemetry/tcp_uploader.h"
#include "telemetry/thread_pool.h"
#include "telemetry/tollex_request.h"
#include "telemetry/transport_key.h"

namespace telemetry {

struct TransportSettings {
  std::string app_key;
  int uploader_type = 1;
  bool use_event_store = true;
  std::string database_directory;  // Windows path
  int stop_wait_ms = 1000;
  std::string host;
  uint16_t port = 8081;
  size_t pool_size = 0;  // 0: ThreadPool::DefaultSize()
  // The transport key; empty: the process's key (ProcessTransportKey).
  TransportKey key;
  // The values laid over every new record last (the dynamic parameters);
  // evaluated once per batch of new requests, on the worker.
  std::function<EventRecord()> dynamic_values;
};

class TransportMgr {
 public:
  static TransportMgr& Instance();

  // Starts the worker and the pool (once; later calls do nothing until
  // Stop). Returns without waiting for the store to open.
  void Start(const TransportSettings& settings);
  void Stop();
  bool running() const { return running_.load(); }
  // Queues a request (any thread). The worker stores and sends it.
  void Enqueue(RequestPtr request);

  // For tests: the clock of the load period and the store (seconds).
  void set_clock(std::function<int64_t()> clock) { clock_ = std::move(clock); }
  // Whether the worker has opened the store (false also without one).
  bool store_ready() const { return store_ready_.load(); }
  // Requests reported and not yet taken by the worker.
  size_t new_count();
  // Nothing new, waiting or in flight (as the worker last saw it; false
  // from the moment a request is queued).
  bool idle() const { return idle_.load(); }

  TransportMgr() = default;
  ~TransportMgr();
  TransportMgr(const TransportMgr&) = delete;
  TransportMgr& operator=(const TransportMgr&) = delete;

 private:
  void WorkerLoop();
  void InitDB();
  void MoveNewRequests(int running);
  // Takes the new requests and completes their records.
  std::vector<RequestPtr> TakeNewRequests();
  void LoadStoredRequests();
  void Dispatch();
  void RunCompletions();
  void WaitForWork(std::chrono::milliseconds limit);
  // Store changes of several passes share one transaction (see the .cc).
  void BeginBatch();
  void CommitBatchIfDue(bool now);
  std::chrono::milliseconds BatchWait(std::chrono::milliseconds limit) const;
  void RunRequest(const RequestPtr& request);
  void QueueCompletion(std::function<void()> completion);
  void RequestSucceed(const RequestPtr& request);
  void RequestFailed(const RequestPtr& request);
  void RequestDropped(const RequestPtr& request);
  void RemoveInFlight(const RequestPtr& request);

  TransportSettings settings_;
  TransportKey key_;
  UploadControl upload_control_;
  std::shared_ptr<TollexUploader> uploader_;
  std::function<int64_t()> clock_ = NowSeconds;

  std::atomic<bool> running_{false};
  std::atomic<bool> stop_request_{false};
  std::atomic<bool> store_ready_{false};
  std::atomic<bool> idle_{false};
  bool started_ = false;  // Start/Stop are called from one thread (start-up, shut-down)

  std::mutex drain_mu_;  // guards drained_
  std::condition_variable drain_cv_;
  bool drained_ = false;

  std::mutex completion_mu_;  // guards completions_ (mutex A)
  std::condition_variable wake_cv_;
  std::vector<std::function<void()>> completions_;

  std::mutex new_mu_;  // guards new_requests_ (mutex B)
  std::vector<RequestPtr> new_requests_;

  // Worker thread only.
  std::deque<RequestPtr> waiting_;
  std::list<RequestPtr> in_flight_;
  std::unique_ptr<RequestStorage> store_;
  int64_t last_load_ = -1;
  std::chrono::steady_clock::time_point batch_started_;

  ThreadPool pool_;
  size_t pool_size_ = 2;
  std::thread worker_;
};

namespace utils {
// One SDK log line about a request: tag, event code, log id, event time,
// report count.
void LogRequest(const char* tag, const TollexRequest& request);
}  // namespace utils

}  // namespace telemetry
