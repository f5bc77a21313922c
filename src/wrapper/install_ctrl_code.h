// The control code of an "InstallCtrl" message body (50002): {"code": N}
// with 1 pause, 2 resume, 3 end the install.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace wrapper {

// The code as the message gives it; empty with *error set when there is
// none or it is not a number (booleans and strings included). Numbers no
// int64_t can hold read as an unknown code, never as a fault.
std::optional<int64_t> ReadInstallCtrlCode(const nlohmann::json& data, std::string* error);

}  // namespace wrapper
