// Hands work from other threads (the install driver, the messaging layer,
// background fetches) to a window's own thread, in order of arrival, through
// the window's one queue (CPaintManagerUI::PostTask): the window's controls
// are touched on that thread only.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

#include "ui/paint_manager.h"

namespace wrapper {

class WindowTasks {
 public:
  // Built on the thread that runs the window.
  explicit WindowTasks(ui::CPaintManagerUI& pm) : pm_(pm), thread_(std::this_thread::get_id()) {}

  bool OnWindowThread() const { return std::this_thread::get_id() == thread_; }
  // Runs the task at once on the window's thread; from any other thread it
  // is queued and the window woken. Tasks queued once the window is gone
  // never run.
  void Run(std::function<void()> task);

 private:
  ui::CPaintManagerUI& pm_;
  const std::thread::id thread_;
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
