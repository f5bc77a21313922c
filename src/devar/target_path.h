// Target path rules: slashes become backslashes, the file name must be
// non-empty and free of the characters Windows forbids, and the path is made
// absolute (GetFullPathName: current folder, "." and ".." resolved).
#pragma once

#include <string>
#include <string_view>

namespace devar {

// False when the path cannot be a target file.
bool NormalizeTargetPath(std::string_view path, std::string* full_path);

}  // namespace devar
