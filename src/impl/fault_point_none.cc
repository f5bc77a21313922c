#include "impl/fault_point.h"

namespace impl {

void FaultPoint(std::string_view) {}

}  // namespace impl
