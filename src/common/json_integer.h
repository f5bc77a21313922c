// A JSON number read as a whole number of a given integer type. Values the
// type cannot hold are refused instead of converted: nlohmann's own get<T>()
// converts a float beyond T's range with undefined behaviour.
#pragma once

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace common {

// Integers, unsigned integers and floats (the fraction cut off) are read;
// another type throws json::type_error 302, a number outside T's range
// json::out_of_range 406, both naming `what`.
template <typename T>
T JsonInteger(const nlohmann::json& v, const char* what) {
  using nlohmann::json;
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (std::in_range<T>(u)) return static_cast<T>(u);
  } else if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (std::in_range<T>(i)) return static_cast<T>(i);
  } else if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    // 2^digits is exact as a double, unlike T's maximum.
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (std::isfinite(d) && d < limit && d >= static_cast<double>(std::numeric_limits<T>::min())) {
      return static_cast<T>(d);
    }
  } else {
    throw json::type_error::create(302, std::string(what) + " must be a number, but is " + v.type_name(), &v);
  }
  throw json::out_of_range::create(406, std::string(what) + " is out of range", &v);
}

}  // namespace common
