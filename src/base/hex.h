// Bytes as hexadecimal text, two digits per byte, in the order given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

std::string HexLower(const void* data, size_t size);
std::string HexUpper(const void* data, size_t size);
inline std::string HexLower(std::string_view bytes) { return HexLower(bytes.data(), bytes.size()); }

}  // namespace base
