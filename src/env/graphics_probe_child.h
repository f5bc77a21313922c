// The OpenGL probe in a short-lived child process. Making a context loads
// the graphics driver (tens of megabytes, its shader compiler among them)
// and nothing unloads it again, so a program that answers the hidden option
// below probes in a copy of itself that exits at once.
#pragma once

#include <string>

#include "platform/graphics.h"

namespace env {

// "<program> --velnora-opengl-probe <result file>": probe, write, exit.
inline constexpr char kOpenglProbeOption[] = "--velnora-opengl-probe";

// The child's side: probes and writes the facts to the result file (host
// path, UTF-8 text). Returns the exit code: 0 when the file was written.
int RunOpenglProbeChild(const std::string& result_path);

// Runs program (host path) with the hidden option, waits for it and reads
// what it wrote. False (facts untouched) when it could not start or wrote
// nothing.
bool ProbeOpenglInChild(const std::string& program, platform::OpenglFacts* facts);

// Called by a program whose entry answers the hidden option: from then on
// the process's graphics record probes in a child of this program.
void ProbeOpenglInChildren();
bool ProbesOpenglInChildren();

}  // namespace env
