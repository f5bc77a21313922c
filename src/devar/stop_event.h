// The downloader's internal stop event: a flag with a mutex and a condition
// variable, so reporters and the pause wait can sleep on it with a time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace devar {

class StopEvent {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = false;
  }
  bool IsSet() const {
    std::lock_guard<std::mutex> lock(mu_);
    return set_;
  }
  // True when the event is set (now or within the time-out).
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return set_; });
  }

 private:
  mutable std::mutex mu_;  // guards set_
  std::condition_variable cv_;
  bool set_ = true;  // set while no run is active
};

}  // namespace devar
