// Starting other programs: argument quoting, the "--key "value" " command
// lines the product's programs take, and process start with optional wait.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace common {

// "" -> `"" `; otherwise the text in quotes followed by one blank, escaped
// so that the Windows command-line rules read it back unchanged (quotes get a
// backslash; backslashes before a quote or the closing quote are doubled).
std::string QuoteArgument(std::string_view text);

// For each key in key order: "--key " and the quoted value. Empty map -> "".
std::string BuildCommandLine(const std::map<std::string, std::string>& args);

// Starts program (a Windows path) with the parameter text and working
// folder (may be empty), never through a shell. With wait: blocks until the
// program ends and returns its exit code. Returns the system error number
// when the start fails, else 0 when not waiting. as: who the program runs as
// (platform::ShellOpen); what a person works with starts as the session's user.
int32_t RunProcess(std::string_view program, std::string_view parameters, bool wait,
                   std::string_view working_dir, platform::StartAs as = platform::StartAs::kThisProcess);

}  // namespace common
