// The process-wide crash logger, in the place of a vectored exception
// handler: handlers for the fatal signals append one crash line and a short
// backtrace to a log file, using only async-signal-safe calls, and then let
// the signal's default action end the process (it still dies and dumps).
#pragma once

#include <string>

namespace platform {

// The crash line: "[<local time>] " + head + signal number + middle +
// faulting address ("0x..."), then the backtrace lines. The log file (a
// host path) is opened for appending now and stays open. Installing again
// replaces the earlier file and texts. False when the file cannot be
// opened (no handler is installed then).
bool AddCrashLogger(const std::string& log_file, const std::string& head, const std::string& middle);

// After the crash line, the handler renames the file from onto to (host
// paths): a file prepared for a crash takes the place of another. Empty
// texts (or a path too long to keep) clear it. May be called again at any
// time; the handler sees the old pair or the new one, never a mix.
void SetCrashRename(const std::string& from, const std::string& to);

}  // namespace platform
