// Whole files for tests: the bytes of a file as one string.
#pragma once

#include <filesystem>
#include <string>

#include "platform/file.h"

namespace test {

// The file's bytes; empty when it cannot be read (a test that cares checks
// that the file exists).
inline std::string ReadFile(const std::filesystem::path& path) {
  return platform::ReadWholeFile(path).value_or(std::string());
}

}  // namespace test
