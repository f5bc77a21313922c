// Version-4 GUIDs (CoCreateGuid) from the random generator, in the form the
// reports carry them: "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace telemetry {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0, data3 = 0;
  std::array<uint8_t, 8> data4{};
};

std::optional<Guid> NewGuid();
std::string FormatGuid(const Guid& guid);
// A new GUID's text; all zero fields when none can be made.
std::string NewGuidText();

}  // namespace telemetry
