// The emulated registry: hives HKLM, HKCU and HKCR kept in one SQLite file,
// <prefix>/registry.db. Keys are case-insensitive and case-preserving; values
// are typed; the default value has the empty name. Calls are safe from many
// threads and processes at once (WAL journal, busy time-out). Every call
// returns a Windows system error number (kErrorSuccess on success).
//
// A store that cannot be opened (for example a directory standing where
// registry.db belongs) fails every call with kErrorAccessDenied. A store that
// refuses writes but still answers reads is made the way a database owner
// would lock it: a trigger in registry.db that aborts changes, e.g.
//   CREATE TRIGGER deny_values BEFORE INSERT ON reg_values
//     BEGIN SELECT RAISE(ABORT, 'read-only'); END;
// (and the same for UPDATE/DELETE and on reg_keys); every refused write then
// returns kErrorAccessDenied and nothing of it is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class Hive { kLocalMachine, kCurrentUser, kClassesRoot };

enum class RegType : uint32_t {
  kNone = 0,
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kQword = 11,
};

struct RegValue {
  RegType type = RegType::kNone;
  // Raw bytes as Windows stores them: strings UTF-8 with their terminating
  // zero, DWORD 4 and QWORD 8 little-endian bytes.
  std::vector<uint8_t> data;

  static RegValue String(std::string_view s, RegType t = RegType::kSz);
  static RegValue Dword(uint32_t v);
  static RegValue Qword(uint64_t v);
  static RegValue Binary(const void* bytes, size_t size);
  // The string without its terminating zero (one trailing zero removed).
  std::string AsString() const;
  uint32_t AsDword() const;  // requires 4 bytes
  uint64_t AsQword() const;  // requires 8 bytes
};

// "HKLM", "HKEY_LOCAL_MACHINE", ... -> hive; false when unknown.
bool ParseHive(std::string_view name, Hive* hive);
const char* HiveName(Hive hive);  // "HKEY_LOCAL_MACHINE", ...

// Key paths are relative to the hive root, components separated by
// backslashes; leading, trailing and doubled backslashes are ignored, and
// the empty path is the hive root. Names compare without regard to case.
namespace reg {

// RegOpenKeyEx: kErrorSuccess when the key exists, else kErrorFileNotFound.
long OpenKey(Hive hive, std::string_view path);
// RegCreateKeyEx: creates the key and its missing parents.
long CreateKey(Hive hive, std::string_view path);
// RegSetValueEx on an existing key (kErrorFileNotFound when it is missing).
long SetValue(Hive hive, std::string_view path, std::string_view name, const RegValue& value);
long QueryValue(Hive hive, std::string_view path, std::string_view name, RegValue* value);
long DeleteValue(Hive hive, std::string_view path, std::string_view name);
// RegDeleteKey: deletes a key without subkeys; kErrorAccessDenied when it
// has subkeys, kErrorFileNotFound when it is missing.
long DeleteKey(Hive hive, std::string_view path);
// RegDeleteTree: the key, its subkeys and values; kErrorFileNotFound when
// the key is missing. The hive roots cannot be deleted (kErrorAccessDenied).
long DeleteTree(Hive hive, std::string_view path);
// Subkey names (as stored) in creation order.
long EnumKeys(Hive hive, std::string_view path, std::vector<std::string>* names);
// Values (names as stored) in creation order; overwriting a value keeps
// its place and its name's spelling.
long EnumValues(Hive hive, std::string_view path,
                std::vector<std::pair<std::string, RegValue>>* values);

}  // namespace reg
}  // namespace platform
