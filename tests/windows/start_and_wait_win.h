// The Windows test helpers' common step: start a program (with the given
// token, or this process's own when there is none), wait for it, and give
// the exit code the host can see. The host sees only a code's low byte, so
// a code whose low byte is 0 but that is not 0 (an access violation is
// 0xC0000005, an uncaught C++ exception 0xE06D7363, and wine's own codes
// differ) becomes 255 rather than read as success.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace test {

// args[0] is the program; 126 when it cannot be started (reported on
// stderr under `tool`'s name).
int StartAndWait(const char* tool, HANDLE token, const std::vector<std::string>& args);

}  // namespace test
