// Silences of the devserver's fault knobs: a handler that plays a server
// which accepts and then says nothing sleeps here, and the shut-down ends
// every such sleep at once so the server stops promptly.
#pragma once

#include <cstdint>

namespace devserver {

// Sleeps ms milliseconds, or less when EndStalls is called meanwhile.
void StallFor(int64_t ms);
// Ends every current and later stall (at shut-down).
void EndStalls();

}  // namespace devserver
