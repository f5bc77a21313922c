// The set of OEM products seen on this machine: one bit per product name in
// the 64-bit value "OemCounter" under the product key (HKLM).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace oem {

// "qvr" 1, "companion" 2, "stream" 4, "zvgame" 8; nothing for other names.
std::optional<uint64_t> OemBit(std::string_view product);

// ORs the product's bit into "OemCounter", writing only when it changes.
// Acts once per process; later calls return at once.
void MarkOem(std::string_view product);

}  // namespace oem
