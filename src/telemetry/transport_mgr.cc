#include "telemetry/transport_mgr.h"

#include <algorithm>

#include "telemetry/response_judge.h"
#include "telemetry/sdk_log.h"

namespace telemetry {
namespace {

constexpr auto kWorkerWake = std::chrono::milliseconds(300);
// While stopping the worker waits for completions in short steps.
constexpr auto kStoppingWake = std::chrono::milliseconds(20);
constexpr int64_t kLoadPeriodSeconds = 4;  // a load when more seconds than this have passed
// How long store changes may wait for their synchronised write while
// events are in flight.
constexpr auto kBatchAge = std::chrono::milliseconds(100);

std::string RecordValue(const TollexRequest& request, const char* key) {
  const auto it = request.record.find(key);
  return it == request.record.end() ? std::string() : it->second;
}

}  // namespace

namespace utils {
void LogRequest(const char* tag, const TollexRequest& request) {
  SdkLog(kLogInfo, "%s, event_code=%s, log_id=%s, event_time=%s, report_count=%u", tag, request.event_code,
         RecordValue(request, "log_id"), RecordValue(request, "event_time"), unsigned(request.report_count));
}
}  // namespace utils

TransportMgr& TransportMgr::Instance() {
  // Never destroyed: pool threads may still hand back completions while the
  // process exits; Stop is what ends the threads.
  static TransportMgr* mgr = new TransportMgr();
  return *mgr;
}

TransportMgr::~TransportMgr() { Stop(); }

void TransportMgr::Start(const TransportSettings& settings) {
  if (started_) return;
  started_ = true;
  settings_ = settings;
  pool_size_ = settings.pool_size ? settings.pool_size : ThreadPool::DefaultSize();
  uploader_ = CreateUploader(settings.uploader_type, &upload_control_);
  upload_control_.Reset();
  upload_control_.SetRunning(true);
  stop_request_ = false;
  {
    std::lock_guard<std::mutex> lock(drain_mu_);
    drained_ = false;
  }
  running_ = true;
  pool_.Start(pool_size_);
  worker_ = std::thread([this] { WorkerLoop(); });
}

void TransportMgr::Stop() {
  if (!started_) return;
  started_ = false;
  running_ = false;
  upload_control_.SetRunning(false);
  wake_cv_.notify_all();
  {
    std::unique_lock<std::mutex> lock(drain_mu_);
    drain_cv_.wait_for(lock, std::chrono::milliseconds(settings_.stop_wait_ms), [this] { return drained_; });
  }
  {
    std::lock_guard<std::mutex> lock(completion_mu_);
    stop_request_ = true;
  }
  wake_cv_.notify_all();
  // Uploads still waiting for an answer are given up: their requests stay
  // stored for the next run.
  upload_control_.AbandonAll();
  if (worker_.joinable()) worker_.join();
  pool_.Stop();
  store_.reset();
  store_ready_ = false;
}

size_t TransportMgr::new_count() {
  std::lock_guard<std::mutex> lock(new_mu_);
  return new_requests_.size();
}

void TransportMgr::Enqueue(RequestPtr request) {
  std::lock_guard<std::mutex> lock(new_mu_);
  new_requests_.push_back(std::move(request));
  idle_ = false;
}

void TransportMgr::InitDB() {
  if (!settings_.use_event_store) return;
  auto store = std::make_unique<RequestStorage>();
  store->set_clock(clock_);
  if (!store->Init(settings_.database_directory, settings_.app_key)) {
    SdkLog(kLogError, "Storage init failed");
    return;
  }
  store_ = std::move(store);
  store_ready_ = true;
}

void TransportMgr::WorkerLoop() {
  // Made here, off the caller's thread: RSA and the random generator.
  key_ = settings_.key.key.empty() ? ProcessTransportKey() : settings_.key;
  InitDB();
  while (!stop_request_) {
    BeginBatch();
    RunCompletions();
    if (running_) {
      MoveNewRequests(1);
      LoadStoredRequests();
    }
    Dispatch();
    {
      // Under the same lock as Enqueue, so a report that arrives while
      // this is worked out is never followed by a stale "idle".
      std::lock_guard<std::mutex> lock(new_mu_);
      idle_ = waiting_.empty() && in_flight_.empty() && new_requests_.empty();
    }
    if (running_) {
      CommitBatchIfDue(false);
      WaitForWork(BatchWait(kWorkerWake));
      continue;
    }
    MoveNewRequests(1);
    if (waiting_.empty() && in_flight_.empty()) {
      CommitBatchIfDue(true);
      std::lock_guard<std::mutex> lock(drain_mu_);
      drained_ = true;
      drain_cv_.notify_all();
      break;
    }
    CommitBatchIfDue(false);
    WaitForWork(BatchWait(kStoppingWake));
  }
  // What is still new was never tried: stored unheld for a later run.
  const std::vector<RequestPtr> rest = TakeNewRequests();
  if (store_ && !rest.empty()) store_->RecordRequests(rest, 0);
  CommitBatchIfDue(true);
}

void TransportMgr::BeginBatch() {
  if (!store_ || store_->in_batch()) return;
  store_->BeginBatch();
  batch_started_ = std::chrono::steady_clock::now();
}

void TransportMgr::CommitBatchIfDue(bool now) {
  if (!store_ || !store_->in_batch()) return;
  // Idle, or the batch is old enough: write it out. While events flow the
  // uploads go on during the synchronised write.
  const bool idle = waiting_.empty() && in_flight_.empty();
  if (now || idle || std::chrono::steady_clock::now() - batch_started_ >= kBatchAge) store_->CommitBatch();
}

std::chrono::milliseconds TransportMgr::BatchWait(std::chrono::milliseconds limit) const {
  if (!store_ || !store_->in_batch()) return limit;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      kBatchAge - (std::chrono::steady_clock::now() - batch_started_));
  return std::max(std::chrono::milliseconds(1), std::min(limit, left));
}

void TransportMgr::WaitForWork(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(completion_mu_);
  wake_cv_.wait_for(lock, limit, [this] { return !completions_.empty() || stop_request_ || !running_; });
}

void TransportMgr::RunCompletions() {
  std::vector<std::function<void()>> completions;
  {
    std::lock_guard<std::mutex> lock(completion_mu_);
    completions.swap(completions_);
  }
  for (auto& completion : completions) completion();
}

std::vector<RequestPtr> TransportMgr::TakeNewRequests() {
  std::vector<RequestPtr> taken;
  {
    std::lock_guard<std::mutex> lock(new_mu_);
    taken.swap(new_requests_);
  }
  if (taken.empty() || !settings_.dynamic_values) return taken;
  const EventRecord values = settings_.dynamic_values();
  for (const RequestPtr& request : taken) {
    for (const auto& [key, value] : values) request->record[key] = value;
  }
  return taken;
}

void TransportMgr::MoveNewRequests(int running) {
  std::vector<RequestPtr> moved = TakeNewRequests();
  if (moved.empty()) return;
  // One transaction for the whole move: a crash loses nothing that was
  // stored, and the store keeps up with a flood of reports.
  if (store_) store_->RecordRequests(moved, running);
  for (RequestPtr& request : moved) {
    request->uploader = uploader_;
    waiting_.push_back(std::move(request));
  }
}

void TransportMgr::LoadStoredRequests() {
  if (!store_) return;
  const int64_t now = clock_();
  if (last_load_ < 0) {
    last_load_ = now;
    return;
  }
  if (now - last_load_ <= kLoadPeriodSeconds) return;
  const size_t free_slots = pool_size_ > in_flight_.size() ? pool_size_ - in_flight_.size() : 0;
  if (waiting_.size() >= free_slots) return;
  last_load_ = now;
  for (RequestPtr& request : store_->LoadPendingRequests()) {
    request->uploader = uploader_;
    waiting_.push_back(std::move(request));
  }
}

void TransportMgr::Dispatch() {
  while (!waiting_.empty() && in_flight_.size() < pool_size_) {
    RequestPtr request = std::move(waiting_.front());
    waiting_.pop_front();
    in_flight_.push_back(request);
    if (!pool_.Post([this, request] { RunRequest(request); })) in_flight_.pop_back();
  }
}

void TransportMgr::QueueCompletion(std::function<void()> completion) {
  {
    std::lock_guard<std::mutex> lock(completion_mu_);
    completions_.push_back(std::move(completion));
  }
  wake_cv_.notify_one();
}

void TransportMgr::RunRequest(const RequestPtr& request) {
  ++request->report_count;
  if (request->body.empty()) {
    std::string error;
    if (!request->Pack(settings_.app_key, key_, &error)) {
      SdkLog(kLogError, "MakeTollexRequest FAILED. event_code: %s (%s)", request->event_code, error);
      QueueCompletion([this, request] { RequestDropped(request); });
      return;
    }
  }
  utils::LogRequest("Run_Request", *request);
  std::string response;
  if (!request->uploader || !request->uploader->Upload(settings_.host, settings_.port, request->body, &response)) {
    utils::LogRequest("DoRequest_Failed", *request);
    QueueCompletion([this, request] { RequestFailed(request); });
    return;
  }
  const ResponseVerdict verdict = JudgeResponse(response, key_.key);
  if (verdict == ResponseVerdict::kEmptyAsSuccess) utils::LogRequest("Reponse_Empty_As_Success", *request);
  if (verdict == ResponseVerdict::kParseFailedAsSuccess) {
    utils::LogRequest("Reponse_Parse_Failed_As_Success", *request);
  }
  if (Succeeded(verdict)) {
    QueueCompletion([this, request] { RequestSucceed(request); });
  } else {
    QueueCompletion([this, request] { RequestFailed(request); });
  }
}

void TransportMgr::RemoveInFlight(const RequestPtr& request) {
  for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it) {
    if (*it == request) {
      in_flight_.erase(it);
      return;
    }
  }
}

void TransportMgr::RequestSucceed(const RequestPtr& request) {
  if (store_) store_->DeleteRequest(request->id);
  RemoveInFlight(request);
  utils::LogRequest("Request_Succeed", *request);
}

void TransportMgr::RequestDropped(const RequestPtr& request) {
  if (store_) store_->DeleteRequest(request->id);
  RemoveInFlight(request);
}

void TransportMgr::RequestFailed(const RequestPtr& request) {
  request->record["report_count"] = std::to_string(request->report_count);
  request->body.clear();  // packed again, with the new count, before the next attempt
  // Logged before the request goes back to the pool: from then on a pool
  // thread owns it.
  utils::LogRequest("Request_Failed", *request);
  if (request->report_count < 3) {
    if (store_) store_->UpdateRequest(*request);
    if (!pool_.Post([this, request] { RunRequest(request); })) RemoveInFlight(request);
  } else {
    RemoveInFlight(request);
    if (store_) store_->UpdateFailedRequest(*request);
  }
}

}  // namespace telemetry
