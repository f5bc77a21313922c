/*
 * Reads the whole file as a stream, without asking its size, and trims the ends.
 */
#include "platform/sysfs_text.h"

#include <fstream>
#include <sstream>

#include "base/ascii.h"

namespace platform {

std::string ReadSysfsText(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return std::string(base::Trim(ss.str()));
}

}  // namespace platform
