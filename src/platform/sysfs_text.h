// Reading the one-line text files of /sys and /proc (inside the platform
// layer only).
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The file's text without surrounding blanks and line ends; empty when the
// file cannot be read.
std::string ReadSysfsText(const std::filesystem::path& path);

}  // namespace platform
