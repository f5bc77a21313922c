#include "common/background_tasks.h"

#include <gtest/gtest.h>

#include <atomic>

namespace common {
namespace {

// One process-wide stop, so the whole life cycle is one test.
TEST(BackgroundTasks, StopWakesWaitingTasksJoinsThemAndRefusesLaterOnes) {
  std::atomic<bool> woke{false};
  std::atomic<bool> finished{false};
  ASSERT_TRUE(StartBackgroundTask("waiter", [&] {
    woke = WaitUnlessStopping(60'000);
    finished = true;
  }));
  std::atomic<bool> short_done{false};
  ASSERT_TRUE(StartBackgroundTask("short", [&] { short_done = true; }));

  StopBackgroundTasks();
  // Joined, not left running; the waiter was woken by the stop, not by
  // the end of its minute.
  EXPECT_TRUE(finished);
  EXPECT_TRUE(short_done);
  EXPECT_TRUE(woke);

  bool ran = false;
  EXPECT_FALSE(StartBackgroundTask("late", [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(WaitUnlessStopping(60'000));
  StopBackgroundTasks();  // a second call is harmless
}

}  // namespace
}  // namespace common
