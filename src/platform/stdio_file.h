// std::fopen of a host path. On Windows the file is opened through the
// path's UTF-16 name, so no character is lost to the ANSI code page.
#pragma once

#include <cstdio>
#include <filesystem>

namespace platform {

// nullptr with errno set on failure.
std::FILE* OpenStdioFile(const std::filesystem::path& path, const char* mode);

}  // namespace platform
