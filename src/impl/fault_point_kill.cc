/*
 * Exits with status 137, skipping destructors, at the point the environment names.
 */
#include <cstdlib>
#include <string>

#include "impl/fault_point.h"

namespace impl {

void FaultPoint(std::string_view name) {
  static const char* const at = std::getenv("VELNORA_TEST_KILL_AT");
  if (at && name == at) std::_Exit(137);
}

}  // namespace impl
