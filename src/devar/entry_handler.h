// One download of a Devar instance, run on its own worker thread: probe,
// resume or plan, the transfer loop over one libcurl multi handle, the
// completion check and the move to the target name. Created by each start;
// the destructor waits for the worker thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "devar/download_options.h"
#include "devar/file_info_probe.h"
#include "devar/reporters.h"
#include "devar/result.h"
#include "devar/slice_manager.h"
#include "devar/target_lock.h"

namespace devar {

// The run-wide flags a Devar instance shares with its current run.
struct RunFlags {
  std::atomic<DownloadState> state{DownloadState::STOPPED};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> pause_requested{false};
};

class EntryHandler {
 public:
  EntryHandler(DownloadOptions* options, RunFlags* flags);
  ~EntryHandler();
  EntryHandler(const EntryHandler&) = delete;
  EntryHandler& operator=(const EntryHandler&) = delete;

  // Starts the worker thread; the future completes after the result callback.
  std::shared_future<Result> Begin();
  std::shared_future<Result> future() const { return future_; }
  bool has_slices() const { return has_slices_.load(); }
  bool RunsOnThisThread() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  Result Run();
  bool FetchFileInfo(CURL* curl, FileInfo* info);
  Result RunTransfers();
  void SaveProgress();
  Result CompletionCheck(bool with_digest);
  Result Finish();

  DownloadOptions* options_;
  RunFlags* flags_;
  TargetLock lock_;  // held from the start of the run until its files are closed
  std::shared_ptr<SliceManager> slice_manager_;
  std::unique_ptr<ProgressHandler> progress_handler_;
  std::unique_ptr<SpeedHandler> speed_handler_;
  CURLM* multi_ = nullptr;
  std::atomic<bool> has_slices_{false};
  std::promise<Result> promise_;
  std::shared_future<Result> future_;
  std::thread thread_;
};

}  // namespace devar
