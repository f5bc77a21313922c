// The single-instance mark: a named mutex in the Global namespace.
#pragma once

#include <string_view>

namespace boot {

// True when the mutex "Global\<name>" already exists (held by anyone). When
// it does not, it is created; keep holds it until the process ends, else it
// is released at once.
bool AcquireNamedMutex(std::string_view name, bool keep);

}  // namespace boot
