// Module resources: files linked into the executable at build time (see
// velnora_add_resources in cmake/), looked up by type and numeric id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// Called by generated code at static initialisation; returns true.
bool RegisterResource(const char* type, int id, const unsigned char* data, size_t size);

// FindResource + LoadResource: the bytes, or an empty span when the module
// has no such resource.
std::span<const uint8_t> FindModuleResource(std::string_view type, int id);

}  // namespace platform
