// --progress-file: one JSON line per progress step, appended while the
// install runs, so a script or a deployment agent can follow a silent
// install: {"time","stage","component","percent","bytes","total_bytes",
// "speed","seconds_left"}. Steps are collected and written by the
// "progress-file" thread at most four times a second; download steps of one
// component that come between two writes are merged into the latest.
//
// Thread contract: one process-wide instance (Progress()); Step may come
// from any thread (the driver, the downloader's reporters); Open and Close
// from the main thread. Pending lines sit under one mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/file.h"

namespace impl {

struct ProgressStep {
  std::string stage;      // "start", "download", "install", "complete", "error"
  std::string component;  // empty between components
  double percent = 0;     // overall progress of the stage, 0..100
  uint64_t bytes = 0;     // package bytes present so far
  uint64_t total_bytes = 0;
};

inline ProgressStep StepOf(std::string stage, std::string component, double percent, uint64_t bytes,
                           uint64_t total_bytes) {
  ProgressStep step;
  step.stage = std::move(stage);
  step.component = std::move(component);
  step.percent = percent;
  step.bytes = bytes;
  step.total_bytes = total_bytes;
  return step;
}

class ProgressFile {
 public:
  static constexpr std::chrono::milliseconds kWriteInterval{250};

  ~ProgressFile();
  // Opens (appending to) the host file and starts the writer. False when it
  // cannot be opened.
  bool Open(const std::filesystem::path& host_file);
  bool is_open() const { return file_.is_open(); }
  // Adds a step; speed and seconds left are worked out from the bytes of
  // the last few seconds. Nothing when the file is not open.
  void Step(ProgressStep step);
  // Writes what is pending and closes the file.
  void Close();

 private:
  void WriterLoop();
  std::string Line(const ProgressStep& step, std::chrono::steady_clock::time_point now);
  void WritePending(std::unique_lock<std::mutex>& lock);

  platform::File file_;
  std::thread writer_;
  std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  bool stopping_ = false;
  struct Pending {
    std::string stage;
    std::string component;
    std::string line;
  };
  std::deque<Pending> pending_;
  // Bytes at a time a few seconds back, for the speed.
  std::deque<std::pair<std::chrono::steady_clock::time_point, uint64_t>> samples_;
};

ProgressFile& Progress();

}  // namespace impl
