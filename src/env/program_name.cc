/*
 * Takes the part of the module path after the last slash or backslash and looks for the store
 * client's name in that part alone, so a folder of that name does not count.
 */
#include "env/program_name.h"

#include "base/ascii.h"
#include "platform/process.h"

namespace env {

std::string ProgramFileName() {
  const std::string path = platform::ModuleFileName();
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool IsStoreClientProgram() {
  return base::ContainsIgnoreCase(ProgramFileName(), "velnorastore");
}

}  // namespace env
