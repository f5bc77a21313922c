/*
 * Builds registry values as a type plus the raw bytes Windows would hold, and reads them back as
 * text or integers. The factories and the As methods are inverses on the same data vector:
 * integers are little-endian and strings end in one NUL. Hive names are translated both ways as
 * well.
 */
#include "platform/registry.h"

#include "base/ascii.h"
#include <cstring>

namespace platform {
namespace {

}  // namespace

RegValue RegValue::String(std::string_view s, RegType t) {
  RegValue v;
  v.type = t;
  v.data.assign(s.begin(), s.end());
  v.data.push_back(0);
  return v;
}

// Lowest byte first whatever the host's order: 0x01020304 becomes 04 03 02 01.
RegValue RegValue::Dword(uint32_t x) {
  RegValue v;
  v.type = RegType::kDword;
  for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(x >> (8 * i)));
  return v;
}

RegValue RegValue::Qword(uint64_t x) {
  RegValue v;
  v.type = RegType::kQword;
  for (int i = 0; i < 8; ++i) v.data.push_back(static_cast<uint8_t>(x >> (8 * i)));
  return v;
}

RegValue RegValue::Binary(const void* bytes, size_t size) {
  RegValue v;
  v.type = RegType::kBinary;
  const auto* p = static_cast<const uint8_t*>(bytes);
  // With size 0 the pointer is not used, so Binary(nullptr, 0) gives empty data.
  if (size) v.data.assign(p, p + size);
  return v;
}

std::string RegValue::AsString() const {
  std::string s(data.begin(), data.end());
  // Drops one terminator at most, so text stored without a NUL stays whole.
  if (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

uint32_t RegValue::AsDword() const {
  uint32_t x = 0;
  // Short data counts as having zero high bytes, and bytes after the fourth are ignored.
  for (size_t i = 0; i < 4 && i < data.size(); ++i) x |= static_cast<uint32_t>(data[i]) << (8 * i);
  return x;
}

uint64_t RegValue::AsQword() const {
  uint64_t x = 0;
  for (size_t i = 0; i < 8 && i < data.size(); ++i) x |= static_cast<uint64_t>(data[i]) << (8 * i);
  return x;
}

bool ParseHive(std::string_view name, Hive* hive) {
  struct Entry {
    const char* short_name;
    const char* long_name;
    Hive hive;
  };
  // Either form matches in any case. An unknown name returns false and leaves *hive unchanged.
  static constexpr Entry kHives[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", Hive::kLocalMachine},
      {"HKCU", "HKEY_CURRENT_USER", Hive::kCurrentUser},
      {"HKCR", "HKEY_CLASSES_ROOT", Hive::kClassesRoot},
  };
  for (const Entry& e : kHives) {
    if (base::EqualsIgnoreCase(name, e.short_name) || base::EqualsIgnoreCase(name, e.long_name)) {
      *hive = e.hive;
      return true;
    }
  }
  return false;
}

const char* HiveName(Hive hive) {
  switch (hive) {
    case Hive::kLocalMachine: return "HKEY_LOCAL_MACHINE";
    case Hive::kCurrentUser: return "HKEY_CURRENT_USER";
    case Hive::kClassesRoot: return "HKEY_CLASSES_ROOT";
  }
  return "";
}

}  // namespace platform
