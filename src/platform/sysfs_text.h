// Reading the one-line text files of /sys and /proc (inside the platform
// layer only).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The file's text without surrounding blanks and line ends; empty when the
// file cannot be read.
std::string ReadSysfsText(const std::filesystem::path& path);

// The whole file, bytes as they are; nullopt (errno says why) when it
// cannot be opened or read. A /proc file of a process that ends while it is
// read fails with an error, never an exception.
std::optional<std::string> ReadProcFile(const std::string& path);

}  // namespace platform
