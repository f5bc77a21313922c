/*
 * Runs or queues a task; an inline run overtakes queued ones.
 */
#include "wrapper/window_tasks.h"

namespace wrapper {

void WindowTasks::Run(std::function<void()> task) {
  if (OnWindowThread()) {
    task();
    return;
  }
  pm_.PostTask(std::move(task));
}

}  // namespace wrapper
