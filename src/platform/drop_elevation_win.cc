#include "platform/process.h"

namespace platform {

// A process cannot give up its own token, and the graphics driver is named
// by the machine's registry, not by the environment.
bool DropElevation() { return !IsElevated(); }

}  // namespace platform
