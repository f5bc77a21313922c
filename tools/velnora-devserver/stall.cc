/*
 * Stalled threads wait on one condition variable; its flag is set under the mutex and never
 * cleared, so later stalls return at once.
 */
#include "tools/velnora-devserver/stall.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace devserver {
namespace {

std::mutex g_mu;
std::condition_variable g_cv;
bool g_ended = false;

}  // namespace

void StallFor(int64_t ms) {
  std::unique_lock<std::mutex> lock(g_mu);
  g_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_ended; });
}

void EndStalls() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_ended = true;
  }
  g_cv.notify_all();
}

}  // namespace devserver
