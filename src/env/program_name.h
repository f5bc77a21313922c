// The running program's file name, which decides what the probes do in the
// store client and under which name the graphics cache is kept.
#pragma once

#include <string>

namespace env {

// File name of the running program ("VelnoraInstaller.exe").
std::string ProgramFileName();
// Whether the file name contains "VelnoraStore" (ignoring case).
bool IsStoreClientProgram();

}  // namespace env
