// The 7-Zip library as the installer carries it: module resource "CUSTOM"
// 103, either gzip-compressed (the Windows program, whose size counts) or
// as it stands (a DLL or ELF file, never gzip data by its first bytes).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace common {

// The library's bytes in *out (empty when the module carries none); false
// when its compressed form is damaged.
bool CarriedArchiveLibrary(std::vector<uint8_t>* out);

// The step alone: gzip data inflated, anything else taken as it stands;
// false when gzip data is damaged or cut short.
bool UnpackArchiveLibrary(std::span<const uint8_t> carried, std::vector<uint8_t>* out);

}  // namespace common
