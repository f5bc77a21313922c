// Display names of the software installed on the machine, where the
// security centre's product list would answer on Windows: the names of the
// desktop's application entries and of the installed system packages.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Non-empty display names; desktop entries first (by file name), then
// package names. Unreadable sources add nothing.
std::vector<std::string> InstalledProductNames();

}  // namespace platform
