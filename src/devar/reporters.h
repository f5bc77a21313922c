// The progress reporter (every 500 ms: file size and bytes downloaded) and
// the speed reporter (every second: bytes received since the last report),
// each on its own thread until the download's stop event is set.
#pragma once

#include <memory>
#include <thread>

#include "devar/download_options.h"
#include "devar/slice_manager.h"

namespace devar {

class ProgressHandler {
 public:
  ProgressHandler(DownloadOptions* options, std::shared_ptr<SliceManager> manager);
  ~ProgressHandler();  // waits for the thread (the stop event must be set)

 private:
  std::thread thread_;
};

class SpeedHandler {
 public:
  SpeedHandler(DownloadOptions* options, std::shared_ptr<SliceManager> manager, int64_t start_bytes);
  ~SpeedHandler();

 private:
  std::thread thread_;
};

}  // namespace devar
