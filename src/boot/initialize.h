// The start and stop of every run. Initialize starts the log, settings,
// configuration, firewall rule and the process services, and decides whether
// the run goes on (false: another installer runs, or a newer one started).
// Uninitialize stops them in reverse; it is called on both paths.
#pragma once

namespace boot {

bool Initialize();
void Uninitialize();

// The process entry after argv is known: returns the exit code.
int RunInstaller();

}  // namespace boot
