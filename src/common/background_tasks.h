// Threads that run beside the install (machine probes, reports) and must end
// before the process tears down its static objects: the prefix path, the
// registry store and the logger they use. Every such thread is started here
// instead of being detached; shut-down asks them to stop and joins them all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace common {

// Runs task on a new thread named by its job. After shut-down has begun the
// task is not started at all (false); a thread that cannot be made is
// logged and false.
bool StartBackgroundTask(std::string job, std::function<void()> task);

// For a task's own waits: sleeps up to ms, returning true at once when
// shut-down has begun (the task should then return).
bool WaitUnlessStopping(uint32_t ms);

// Shut-down: marks the stop, wakes every waiting task and joins every task
// started so far. Tasks finish their current step (each is bounded by its
// own time-outs). Later starts are refused. Safe to call more than once.
void StopBackgroundTasks();

}  // namespace common
