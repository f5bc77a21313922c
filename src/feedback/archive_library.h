// Where the diagnosis finds the 7-Zip library: "7za.dll" in the engine's
// folder, else the copy the installer releases into its install-resources
// folder; when neither is there, the installer's own copy (a module
// resource) is released there first.
#pragma once

#include <filesystem>

namespace feedback {

// Host path of the library; the last candidate even when it could not be
// written (loading it then fails and says so).
std::filesystem::path FindArchiveLibrary();

}  // namespace feedback
