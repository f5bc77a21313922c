/*
 * Hands posted tasks to a fixed set of worker threads that sleep on cv_ while the queue is empty.
 * Tasks run outside mu_, so they may post further tasks. After Stop has joined the workers, Start
 * can launch a new set.
 */
#include "telemetry/thread_pool.h"

namespace telemetry {

size_t ThreadPool::DefaultSize() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; that also gives 2.
  return n >= 3 ? n : 2;
}

void ThreadPool::Start(size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_) return;
  started_ = true;
  stop_ = false;
  // Windows starts Windows Sockets on each thread here; sockets need no
  // per-thread set-up on this platform.
  for (size_t i = 0; i < size; ++i) threads_.emplace_back([this] { Loop(); });
}

bool ThreadPool::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_ || !started_) return false;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void ThreadPool::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      // Tested before the queue, so a stopping worker takes no further task.
      if (stop_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void ThreadPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) return;
    stop_ = true;
    tasks_.clear();
    // Joining happens without mu_, because each worker needs it to wake and leave Loop.
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> lock(mu_);
  started_ = false;
}

}  // namespace telemetry
