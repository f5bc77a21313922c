// Whether a file can be changed by anyone but an administrator. The elevated
// installer loads code and follows download lists only from such files.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// True when the host path exists and it and every folder above it belong to
// the administrator (root) and give no write access to group or others; a
// root-owned folder with the sticky bit (such as /tmp) passes, since others
// cannot rename or replace what root keeps in it. Links are followed. On
// false, why names the first offending path and the reason.
bool OnlyAdministratorsCanChange(const std::filesystem::path& host_path, std::string* why);

}  // namespace platform
