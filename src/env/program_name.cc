#include "env/program_name.h"

#include <algorithm>
#include <cctype>

#include "platform/process.h"

namespace env {

std::string ProgramFileName() {
  const std::string path = platform::ModuleFileName();
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool IsStoreClientProgram() {
  std::string name = ProgramFileName();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.find("velnorastore") != std::string::npos;
}

}  // namespace env
