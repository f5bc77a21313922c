// A component name from the update service (or the component-list cache)
// becomes part of file and folder names: "<name>.7z" in the download folder
// and the folder "<name>" it is extracted into. Only plain file names are
// accepted.
#pragma once

#include <string_view>

namespace impl {

// False for an empty name, "." or "..", any "..", a path separator, a drive
// (":"), a character a Windows file name cannot hold (< > : " / \ | ? * and
// control characters), a trailing dot or blank (Windows drops them, so the
// name would alias another), a name ending in ".7z" (its folder would be
// another component's package), and the reserved device names (CON, NUL,
// COM1, ...).
bool IsSafeComponentName(std::string_view name);

}  // namespace impl
