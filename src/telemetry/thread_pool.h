// The telemetry client's sender threads: N workers over one FIFO task
// queue, N = hardware concurrency when it is at least 3, else 2. Started
// once; Stop wakes every thread, drops the tasks not yet begun and joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace telemetry {

class ThreadPool {
 public:
  static size_t DefaultSize();

  ThreadPool() = default;
  ~ThreadPool() { Stop(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts size threads; later calls do nothing until Stop.
  void Start(size_t size);
  // False after Stop (the task is not run).
  bool Post(std::function<void()> task);
  void Stop();
  size_t size() const { return threads_.size(); }

 private:
  void Loop();

  std::mutex mu_;  // guards tasks_, stop_, started_
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  bool started_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace telemetry
