/*
 * Keeps a table from type and id to linked bytes, filled by registration and read by lookup.
 */
#include "platform/resource.h"

#include <map>
#include <string>
#include <utility>

namespace platform {
namespace {

using Key = std::pair<std::string, int>;

// Filled during static initialisation only, read afterwards: no lock needed.
std::map<Key, std::span<const uint8_t>>& Table() {
  // Built on first use, so registrations from other files work in any initialisation order.
  static std::map<Key, std::span<const uint8_t>> table;
  return table;
}

}  // namespace

bool RegisterResource(const char* type, int id, const unsigned char* data, size_t size) {
  // Stores only a view; the bytes must outlive the table.
  Table()[Key(type, id)] = std::span<const uint8_t>(data, size);
  return true;
}

std::span<const uint8_t> FindModuleResource(std::string_view type, int id) {
  auto it = Table().find(Key(std::string(type), id));
  return it == Table().end() ? std::span<const uint8_t>() : it->second;
}

}  // namespace platform
