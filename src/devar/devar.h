// devar: the segmented downloader. One instance downloads one file at a time
// over several ranged connections into "<target>.temp", records its progress
// in "<target>.dvindex" so that a later run resumes, and moves the finished
// file to the target. start returns at once; the run, the result callback
// and the progress and speed reports happen on worker threads.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devar/download_options.h"
#include "devar/entry_handler.h"
#include "devar/result.h"

namespace devar {

class Devar {
 public:
  Devar();
  // Stops a running download and waits for every thread of this instance.
  ~Devar();
  Devar(const Devar&) = delete;
  Devar& operator=(const Devar&) = delete;

  // Starts a download of url into target_path (a Windows path). Refusals
  // (ALREADY_DOWNLOADING, INVALID_URL, INVALID_TARGET_FILE_PATH) also
  // complete the future on a worker thread and call result_callback there.
  std::shared_future<Result> start(const std::string& url, const std::string& target_path,
                                   ResultCallback result_callback = {}, ProgressCallback progress_callback = {},
                                   SpeedCallback speed_callback = {});
  // Ends the running download (CANCELED unless it had already finished) and
  // waits for it.
  void stop();
  void pause();
  void resume();
  // Accepted only while no download runs.
  bool setThreadNumber(int32_t thread_number);

  // Removes what a cut download of target_path (a Windows path) left for
  // resuming, its temporary and index files: for a file that was then
  // fetched another way. Refused (false) while a download runs; false too
  // when a file stays or another downloader works on the target.
  bool DiscardResumeFiles(const std::string& target_path);

  DownloadState state() const { return flags_.state.load(); }
  // The instance's settings; change them only while no download runs.
  DownloadOptions& options() { return options_; }

 private:
  std::shared_future<Result> Refuse(Result result, ResultCallback callback);
  void JoinFinishedRefusals();

  DownloadOptions options_;
  RunFlags flags_;
  std::mutex mu_;  // guards entry_, retired_ and refusals_ (start/stop may come from several threads)
  std::unique_ptr<EntryHandler> entry_;
  // Runs replaced from within their own result callback, joined later.
  std::vector<std::unique_ptr<EntryHandler>> retired_;
  struct Refusal {
    std::thread thread;
    std::shared_future<Result> done;
  };
  std::vector<Refusal> refusals_;
};

}  // namespace devar
