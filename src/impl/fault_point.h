// Fault points for the kill tests: in the sanitizer builds the tests run,
// VELNORA_TEST_KILL_AT names a point ("started:setup:box") at which the
// process ends at once, as a kill would end it. The other builds (the
// programs people run) carry an empty FaultPoint, picked by the build.
#pragma once

#include <string_view>

namespace impl {

void FaultPoint(std::string_view name);

}  // namespace impl
