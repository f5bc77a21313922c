#include "wrapper/install_ctrl_code.h"

#include <cmath>
#include <cstdint>

namespace wrapper {

using nlohmann::json;

std::optional<int64_t> ReadInstallCtrlCode(const json& data, std::string* error) {
  try {
    const json& value = data.at("code");
    if (value.is_number_unsigned()) {
      uint64_t u = value.get<uint64_t>();
      return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
      double d = value.get<double>();
      // Read as an integer the way a C++ reader of the number would; values
      // no integer can hold are just an unknown code.
      return std::isfinite(d) && std::fabs(d) < 1e18 ? static_cast<int64_t>(d) : 0;
    }
    *error = std::string("[json.exception.type_error.302] type must be number, but is ") + value.type_name();
  } catch (const json::exception& e) {
    *error = e.what();
  }
  return std::nullopt;
}

}  // namespace wrapper
