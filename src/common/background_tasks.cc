#include "common/background_tasks.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/logger.h"

namespace common {
namespace {

struct Tasks {
  std::mutex mu;  // guards stopping and threads
  std::condition_variable stop_cv;
  bool stopping = false;
  std::vector<std::thread> threads;
};

// Never destroyed: a task may still look at it while statics go away in a
// process that never called StopBackgroundTasks (a test, say).
Tasks& State() {
  static Tasks* const tasks = new Tasks();
  return *tasks;
}

}  // namespace

bool StartBackgroundTask(std::string job, std::function<void()> task) {
  Tasks& tasks = State();
  std::lock_guard<std::mutex> lock(tasks.mu);
  if (tasks.stopping) return false;
  try {
    tasks.threads.emplace_back(std::move(task));
  } catch (const std::system_error& e) {
    Log("{} thread not started: {}", job, e.what());
    return false;
  }
  return true;
}

bool WaitUnlessStopping(uint32_t ms) {
  Tasks& tasks = State();
  std::unique_lock<std::mutex> lock(tasks.mu);
  return tasks.stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return tasks.stopping; });
}

void StopBackgroundTasks() {
  Tasks& tasks = State();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(tasks.mu);
    tasks.stopping = true;
    threads.swap(tasks.threads);
  }
  tasks.stop_cv.notify_all();
  for (std::thread& t : threads) t.join();
}

}  // namespace common
