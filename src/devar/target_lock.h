// One downloader at a time per target: a machine-wide named mutex whose name
// derives from the target's real location, held by a run from before it
// touches any of the target's files until after it has closed them. A second
// downloader of the same file (another instance, another process, another
// spelling of the path) finds it held and leaves the files alone.
#pragma once

#include <string>

#include "platform/named_mutex.h"

namespace devar {

// The mutex name for a target (a normalised Windows path): the same for
// every spelling that reaches the same file.
std::string TargetLockName(const std::string& target_path);

class TargetLock {
 public:
  enum class State { kHeld, kHeldElsewhere, kUnavailable };
  // Takes the target's mutex; kHeldElsewhere when another downloader holds
  // it, kUnavailable when the system refused to create it.
  State Acquire(const std::string& target_path);
  void Release() { mutex_.Close(); }

 private:
  platform::NamedMutex mutex_;
};

}  // namespace devar
