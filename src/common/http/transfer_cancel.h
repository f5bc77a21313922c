// Stopping a thread's transfers from another thread. A thread that fetches
// in the background (pictures, the feedback group) runs under a
// TransferCancelScope; once its flag is set, a request made on that thread
// ends within about a second with an "aborted" error instead of waiting for
// a slow server, so the owner can join the thread before shut-down.
#pragma once

#include <atomic>

namespace common {

class TransferCancelScope {
 public:
  // The flag must outlive the scope; the scope is per thread, not nested.
  explicit TransferCancelScope(const std::atomic<bool>& flag);
  ~TransferCancelScope();
  TransferCancelScope(const TransferCancelScope&) = delete;
  TransferCancelScope& operator=(const TransferCancelScope&) = delete;
};

// True when the calling thread runs under a scope whose flag is set.
bool TransferCancelled();

}  // namespace common
