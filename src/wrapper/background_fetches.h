// The window's background fetches (the carousel pictures, the feedback
// group): threads the window owns and, when it closes, cuts short and joins,
// so that no fetch still uses libcurl while the process shuts it down and a
// slow server does not hold up the exit.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace wrapper {

class BackgroundFetches {
 public:
  BackgroundFetches() = default;
  ~BackgroundFetches() { StopAll(); }
  BackgroundFetches(const BackgroundFetches&) = delete;
  BackgroundFetches& operator=(const BackgroundFetches&) = delete;

  // Runs work on a thread of its own; its transfers end once StopAll runs.
  void Start(std::function<void()> work);
  // Cuts the running transfers short and waits for every thread. Start and
  // StopAll are called on the window's thread.
  void StopAll();

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace wrapper
