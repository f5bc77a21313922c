#include "devar/devar.h"

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "devar/target_lock.h"
#include "devar/target_path.h"
#include "platform/paths.h"

namespace devar {

Devar::Devar() = default;

bool Devar::DiscardResumeFiles(const std::string& target_path) {
  if (state() != DownloadState::STOPPED) return false;
  // Never from under another downloader of the same file.
  TargetLock lock;
  std::string full_path;
  if (!NormalizeTargetPath(target_path, &full_path) || lock.Acquire(full_path) == TargetLock::State::kHeldElsewhere) {
    return false;
  }
  bool removed = true;
  // The index first: a temporary file without an index is only planned
  // afresh, while an index without its file could describe the next one.
  for (const char* suffix : {kIndexSuffix, kTempSuffix}) {
    std::error_code ec;
    std::filesystem::remove(platform::HostPath(full_path + suffix), ec);
    removed = removed && !ec;
  }
  return removed;
}

Devar::~Devar() {
  stop();
  std::lock_guard<std::mutex> lock(mu_);
  entry_.reset();
  retired_.clear();
  for (auto& r : refusals_) r.thread.join();
}

void Devar::JoinFinishedRefusals() {
  for (auto it = refusals_.begin(); it != refusals_.end();) {
    if (it->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      it->thread.join();
      it = refusals_.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_future<Result> Devar::Refuse(Result result, ResultCallback callback) {
  auto promise = std::make_shared<std::promise<Result>>();
  std::shared_future<Result> future = promise->get_future().share();
  JoinFinishedRefusals();
  refusals_.push_back({std::thread([promise, result, callback = std::move(callback)] {
                         if (callback) callback(result);
                         promise->set_value(result);
                       }),
                       future});
  return future;
}

std::shared_future<Result> Devar::start(const std::string& url, const std::string& target_path,
                                        ResultCallback result_callback, ProgressCallback progress_callback,
                                        SpeedCallback speed_callback) {
  std::lock_guard<std::mutex> lock(mu_);
  const DownloadState state = flags_.state.load();
  if (state == DownloadState::DOWNLOADING || state == DownloadState::PAUSED) {
    return Refuse(Result::ALREADY_DOWNLOADING, std::move(result_callback));
  }
  if (url.empty()) return Refuse(Result::INVALID_URL, std::move(result_callback));
  std::string full_path;
  if (!NormalizeTargetPath(target_path, &full_path)) {
    return Refuse(Result::INVALID_TARGET_FILE_PATH, std::move(result_callback));
  }
  // The previous run has ended (its state is STOPPED); wait for its thread,
  // unless this start comes from that run's own result callback.
  if (entry_) {
    if (entry_->RunsOnThisThread()) {
      retired_.push_back(std::move(entry_));
    } else {
      entry_.reset();
    }
  }
  options_.url = base::Trim(url);
  options_.target_path = full_path;
  options_.result_callback = std::move(result_callback);
  options_.progress_callback = std::move(progress_callback);
  options_.speed_callback = std::move(speed_callback);
  // Cleared here rather than on the worker so that a stop right after this
  // start is never lost.
  options_.stop_event.Clear();
  flags_.stop_requested = false;
  flags_.pause_requested = false;
  flags_.state = DownloadState::DOWNLOADING;
  entry_ = std::make_unique<EntryHandler>(&options_, &flags_);
  return entry_->Begin();
}

void Devar::stop() {
  std::shared_future<Result> running;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (flags_.state.load() == DownloadState::STOPPED || !entry_) return;
    flags_.stop_requested = true;
    options_.stop_event.Set();  // also ends a probe attempt (it watches stop_requested)
    flags_.state = DownloadState::STOPPED;
    if (entry_->RunsOnThisThread()) return;  // called from the run's own callback
    running = entry_->future();
  }
  running.wait();
}

void Devar::pause() {
  std::lock_guard<std::mutex> lock(mu_);
  if (flags_.state.load() != DownloadState::DOWNLOADING || !entry_ || !entry_->has_slices()) return;
  flags_.pause_requested = true;
  flags_.state = DownloadState::PAUSED;
}

void Devar::resume() {
  std::lock_guard<std::mutex> lock(mu_);
  if (flags_.state.load() != DownloadState::PAUSED) return;
  flags_.pause_requested = false;
  flags_.state = DownloadState::DOWNLOADING;
}

bool Devar::setThreadNumber(int32_t thread_number) {
  std::lock_guard<std::mutex> lock(mu_);
  if (flags_.state.load() != DownloadState::STOPPED) return false;
  options_.thread_number = thread_number;
  return true;
}

}  // namespace devar
