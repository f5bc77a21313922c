// The probe results handed from one process (or run) of the product to
// another through REG_QWORD values under the product key in
// HKEY_LOCAL_MACHINE: "HyperVState", "VtState", "VDIImageDiscType",
// "SecuritySoftwareType".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace env {

constexpr char kHyperVState[] = "HyperVState";
constexpr char kVtState[] = "VtState";
constexpr char kVdiImageDiscType[] = "VDIImageDiscType";
constexpr char kSecuritySoftwareType[] = "SecuritySoftwareType";

// Writes the value as 8 bytes (creating the key when needed); true only
// when the value was written.
bool WriteHandOverValue(std::string_view name, int64_t value);
// The value when it exists with type REG_QWORD, taken as a signed 32-bit
// number; nullopt when absent or of another type.
std::optional<int32_t> ReadHandOverValue(std::string_view name);

}  // namespace env
