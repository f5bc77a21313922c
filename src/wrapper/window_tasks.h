// Hands work from other threads (the install driver, the messaging layer,
// background fetches) to a window's own thread, in order of arrival: the
// window's controls are touched on that thread only.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ui/paint_manager.h"

namespace wrapper {

class WindowTasks {
 public:
  static constexpr char kWakeType[] = "velnora_window_tasks";

  // Built on the thread that runs the window.
  explicit WindowTasks(ui::CPaintManagerUI& pm) : pm_(pm), thread_(std::this_thread::get_id()) {}

  bool OnWindowThread() const { return std::this_thread::get_id() == thread_; }
  // Runs the task at once on the window's thread; from any other thread it
  // is queued and the window woken. Tasks queued once the window is gone
  // never run.
  void Run(std::function<void()> task);
  // For the window's Notify: runs every queued task when msg is the
  // wake-up and answers true; false for any other notification.
  bool Dispatch(const ui::TNotifyUI& msg);

 private:
  ui::CPaintManagerUI& pm_;
  const std::thread::id thread_;
  std::mutex mu_;  // guards tasks_
  std::deque<std::function<void()>> tasks_;
};

// What a handler registered with the messaging layer reaches its window
// through: the layer keeps handlers for the life of the process, the window
// clears the pointer when it goes. The mutex is held while a handler uses it.
template <typename T>
struct HandlerTarget {
  std::mutex mu;
  T* target = nullptr;
};

}  // namespace wrapper
