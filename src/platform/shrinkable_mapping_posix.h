// Access to a shared mapping that another user's program may shrink under
// this process (ftruncate on the object behind it). Touching a page past the
// object's new end raises SIGBUS, which would end the process; a guarded
// access ends early instead and reports it. Used by the channels, whose
// objects the session's user can write.
#pragma once

#include <cstddef>
#include <type_traits>

namespace platform {

// Runs fn(arg); false when it touched [begin, begin + size) where no page
// was left and was ended there. fn may be left at any instruction: it must
// not allocate, or hold anything that needs releasing, and what it wrote
// outside the mapping is in an unknown state afterwards. Not nested.
bool RunGuardedAccess(const void* begin, size_t size, void (*fn)(void*), void* arg);

template <typename F>
bool GuardedAccess(const void* begin, size_t size, F&& f) {
  return RunGuardedAccess(begin, size, [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); },
                          static_cast<void*>(&f));
}

}  // namespace platform
