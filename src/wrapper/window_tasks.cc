#include "wrapper/window_tasks.h"

namespace wrapper {

void WindowTasks::Run(std::function<void()> task) {
  if (OnWindowThread()) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
  }
  pm_.PostNotify(pm_.GetRoot(), kWakeType);
}

bool WindowTasks::Dispatch(const ui::TNotifyUI& msg) {
  if (msg.sType != kWakeType) return false;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  return true;
}

}  // namespace wrapper
