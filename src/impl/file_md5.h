// MD5 of a package file as lowercase hexadecimal, read in large blocks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace impl {

// Nothing when the file cannot be read.
std::optional<std::string> FileMd5(const std::filesystem::path& file);

// Hexadecimal digests compared without regard to letter case.
bool SameDigest(std::string_view a, std::string_view b);

}  // namespace impl
