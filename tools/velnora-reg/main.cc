// velnora-reg: a command-line view of the emulated registry (the store of the
// prefix named by VELNORA_PREFIX), for people and for tests.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace {

using platform::Hive;
using platform::RegType;
using platform::RegValue;

constexpr char kUsage[] =
    "usage:\n"
    "  velnora-reg query KEY [VALUE]\n"
    "      one line per value: NAME<TAB>TYPE<TAB>DATA, the default value named\n"
    "      (Default); then one line per subkey: its full path (the hive's long\n"
    "      name and the path as given). With VALUE only that value's line, the\n"
    "      name as given.\n"
    "  velnora-reg set KEY VALUE TYPE DATA\n"
    "      creates KEY when missing and writes the value.\n"
    "  velnora-reg delete KEY [VALUE]\n"
    "      deletes the value, or without VALUE the key with all its subkeys.\n"
    "  velnora-reg export KEY\n"
    "      prints the key and its subtree in the regedit text layout\n"
    "      (strings as UTF-8).\n"
    "KEY is HIVE\\path with HIVE one of HKLM, HKCU, HKCR (or HKEY_LOCAL_MACHINE,\n"
    "HKEY_CURRENT_USER, HKEY_CLASSES_ROOT). VALUE \"\" is the default value.\n"
    "TYPE is REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD or REG_BINARY; numbers\n"
    "are decimal (REG_QWORD signed) or 0x-hex, binary data is hex digits.\n"
    "The store is <VELNORA_PREFIX>/registry.db.\n";

// A parsed KEY argument. The platform::reg calls take hive and path apart, while Full() joins them
// again for output and error messages; a bare hive gives just its long name, with no backslash
// after it.
struct Key {
  Hive hive;
  std::string path;  // without leading/trailing backslashes
  std::string Full() const {
    return path.empty() ? platform::HiveName(hive) : std::string(platform::HiveName(hive)) + "\\" + path;
  }
};

// Splits at the first backslash. Without one, find gives npos and substr returns the whole text,
// so "HKLM" alone is the hive's root with an empty path. Extra backslashes at either end of the
// path are dropped: "HKCU\\A\" gives "A". On false, key must not be used.
bool ParseKey(std::string_view text, Key* key) {
  const size_t slash = text.find('\\');
  const std::string_view hive = text.substr(0, slash);
  if (!platform::ParseHive(hive, &key->hive)) return false;
  std::string path = slash == std::string_view::npos ? std::string() : std::string(text.substr(slash + 1));
  while (!path.empty() && path.front() == '\\') path.erase(path.begin());
  while (!path.empty() && path.back() == '\\') path.pop_back();
  key->path = path;
  return true;
}

const char* TypeName(RegType t) {
  switch (t) {
    case RegType::kSz: return "REG_SZ";
    case RegType::kExpandSz: return "REG_EXPAND_SZ";
    case RegType::kBinary: return "REG_BINARY";
    case RegType::kDword: return "REG_DWORD";
    case RegType::kQword: return "REG_QWORD";
    case RegType::kNone: return "REG_NONE";
  }
  // Reached for a type number outside the enumerators, which a stored value may carry; TypeText
  // then prints the number, as in REG_TYPE_7.
  return nullptr;
}

std::string Hex(const std::vector<uint8_t>& data, const char* sep) {
  std::string out;
  // Room for two digits and the closing zero; four bytes are enough for "%02x" of a byte.
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out += sep;
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    out += buf;
  }
  return out;
}

// Numbers are decoded only when the data has the size their type calls for; otherwise the bytes
// are shown as hex, as for binary data. A QWORD is shown signed, so eight ff bytes print as -1.
std::string Data(const RegValue& v) {
  switch (v.type) {
    case RegType::kSz:
    case RegType::kExpandSz: return v.AsString();
    case RegType::kDword:
      if (v.data.size() == 4) return std::to_string(v.AsDword());
      break;
    case RegType::kQword:
      if (v.data.size() == 8) return std::to_string(static_cast<int64_t>(v.AsQword()));
      break;
    default: break;
  }
  return Hex(v.data, "");
}

std::string TypeText(RegType t) {
  if (const char* n = TypeName(t)) return n;
  return "REG_TYPE_" + std::to_string(static_cast<uint32_t>(t));
}

// Accepts the whole text or nothing. A negative decimal is checked against min and stored as its
// 64-bit pattern, so -1 becomes 0xffffffffffffffff; the rest is checked against max. With the
// DWORD limits "4294967295" passes and "4294967296" does not. A lone "0x" is too short to count as
// hex and fails at its "x".
bool ParseNumber(const std::string& text, bool is_signed, int64_t min, uint64_t max, uint64_t* out) {
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const bool neg = !hex && text[0] == '-';
  if (neg && !is_signed) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll and strtoull set errno on overflow but never clear it, so an old error would otherwise
  // be taken for a new one.
  errno = 0;
  if (neg) {
    const long long v = std::strtoll(begin, &end, 10);
    if (errno || *end || v < min) return false;
    *out = static_cast<uint64_t>(v);
    return true;
  }
  // strtoull takes a leading "+" by itself, so without this test "+5" would pass as 5.
  if (text[0] == '+' || text[0] == '-' || (hex && (text[2] == '+' || text[2] == '-'))) return false;
  const unsigned long long v = std::strtoull(begin, &end, hex ? 16 : 10);
  if (errno || *end || v > max) return false;
  // A signed decimal has to fit int64_t, while hex may use all 64 bits: 9223372036854775808 is
  // refused, but 0x8000000000000000, the same bits, is accepted.
  if (is_signed && !hex && v > static_cast<uint64_t>(INT64_MAX)) return false;
  *out = v;
  return true;
}

// Commas and spaces are skipped, so both "0102" and "01,02" give the bytes 01 02. Pairs are formed
// only after the separators are gone; an odd count such as "123" is refused, and empty text is
// valid and gives no bytes. Nothing is added to out until the whole text has been checked.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  std::string digits;
  for (char c : text) {
    if (c == ',' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    out->push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return true;
}

// Type names must match exactly, in upper case. REG_NONE and REG_TYPE_n, which query can print,
// are not accepted here. On false, v is unchanged.
bool MakeValue(const std::string& type, const std::string& data, RegValue* v) {
  uint64_t n = 0;
  if (type == "REG_SZ") {
    *v = RegValue::String(data);
  } else if (type == "REG_EXPAND_SZ") {
    *v = RegValue::String(data, RegType::kExpandSz);
  } else if (type == "REG_DWORD") {
    if (!ParseNumber(data, false, 0, UINT32_MAX, &n)) return false;
    *v = RegValue::Dword(static_cast<uint32_t>(n));
  } else if (type == "REG_QWORD") {
    if (!ParseNumber(data, true, INT64_MIN, UINT64_MAX, &n)) return false;
    *v = RegValue::Qword(n);
  } else if (type == "REG_BINARY") {
    std::vector<uint8_t> bytes;
    if (!ParseHexBytes(data, &bytes)) return false;
    *v = RegValue::Binary(bytes.data(), bytes.size());
  } else {
    return false;
  }
  return true;
}

// Returns 1 so that callers can write "return Fail(...)"; wrong usage exits with 2 instead.
int Fail(const std::string& what, long err) {
  std::fprintf(stderr, "velnora-reg: %s: error %ld (%s)\n", what.c_str(), err,
               err == 2 ? "not found" : err == 5 ? "access denied" : "failed");
  return 1;
}

void PrintValue(const std::string& name, const RegValue& v) {
  std::printf("%s\t%s\t%s\n", name.empty() ? "(Default)" : name.c_str(), TypeText(v.type).c_str(), Data(v).c_str());
}

// A null value_name lists the whole key, whereas an empty one asks for the default value, so the
// two must not be merged.
int Query(const Key& key, const char* value_name) {
  if (value_name) {
    RegValue v;
    if (long err = platform::reg::QueryValue(key.hive, key.path, value_name, &v)) {
      return Fail(key.Full() + " " + value_name, err);
    }
    PrintValue(value_name, v);
    return 0;
  }
  std::vector<std::pair<std::string, RegValue>> values;
  if (long err = platform::reg::EnumValues(key.hive, key.path, &values)) return Fail(key.Full(), err);
  std::vector<std::string> subkeys;
  // Both lists are fetched before the first line is printed, so a failing call leaves stdout
  // empty.
  if (long err = platform::reg::EnumKeys(key.hive, key.path, &subkeys)) return Fail(key.Full(), err);
  for (const auto& [name, v] : values) PrintValue(name, v);
  for (const auto& sub : subkeys) std::printf("%s\\%s\n", key.Full().c_str(), sub.c_str());
  return 0;
}

// A backslash goes before each quote and each backslash, so C:\A becomes "C:\\A".
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Prints a key before its subkeys and calls itself for each of them. The first error ends the
// whole walk and is passed up, by which time the keys before it are already on stdout.
long ExportKey(const Key& key) {
  std::vector<std::pair<std::string, RegValue>> values;
  if (long err = platform::reg::EnumValues(key.hive, key.path, &values)) return err;
  std::vector<std::string> subkeys;
  if (long err = platform::reg::EnumKeys(key.hive, key.path, &subkeys)) return err;
  std::printf("[%s]\n", key.Full().c_str());
  for (const auto& [name, v] : values) {
    const std::string lhs = name.empty() ? "@" : Quoted(name);
    std::string rhs;
    if (v.type == RegType::kSz) {
      rhs = Quoted(v.AsString());
    } else if (v.type == RegType::kDword && v.data.size() == 4) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "dword:%08" PRIx32, v.AsDword());
      rhs = buf;
    } else if (v.type == RegType::kBinary) {
      rhs = "hex:" + Hex(v.data, ",");
    } else {
      rhs = "hex(" + std::to_string(static_cast<uint32_t>(v.type)) + "):" + Hex(v.data, ",");
    }
    std::printf("%s=%s\n", lhs.c_str(), rhs.c_str());
  }
  std::printf("\n");
  for (const auto& sub : subkeys) {
    // Under a bare hive the subkey's name is the whole path; joining it would put a backslash in
    // front.
    Key child{key.hive, key.path.empty() ? sub : key.path + "\\" + sub};
    if (long err = ExportKey(child)) return err;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto usage = [] {
    std::fputs(kUsage, stderr);
    return 2;
  };
  if (args.empty()) return usage();
  const std::string& cmd = args[0];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() < 2) return usage();
  Key key;
  if (!ParseKey(args[1], &key)) {
    std::fprintf(stderr, "velnora-reg: %s: unknown hive (use HKLM, HKCU or HKCR)\n", args[1].c_str());
    return 2;
  }
  // The argument counts decide between the forms of a command; a count that fits none falls
  // through to the usage text at the end.
  if (cmd == "query" && args.size() <= 3) {
    return Query(key, args.size() == 3 ? args[2].c_str() : nullptr);
  }
  if (cmd == "set" && args.size() == 5) {
    RegValue v;
    // The data is parsed before CreateKey runs, so invalid data does not leave a new, empty key
    // behind.
    if (!MakeValue(args[3], args[4], &v)) {
      std::fprintf(stderr, "velnora-reg: invalid %s data: %s\n", args[3].c_str(), args[4].c_str());
      return 2;
    }
    if (long err = platform::reg::CreateKey(key.hive, key.path)) return Fail(key.Full(), err);
    if (long err = platform::reg::SetValue(key.hive, key.path, args[2], v)) return Fail(key.Full() + " " + args[2], err);
    return 0;
  }
  // An empty VALUE still counts as an argument, so delete KEY "" removes the default value, while
  // leaving it out removes the key with its subtree.
  if (cmd == "delete" && args.size() == 3) {
    if (long err = platform::reg::DeleteValue(key.hive, key.path, args[2])) return Fail(key.Full() + " " + args[2], err);
    return 0;
  }
  if (cmd == "delete" && args.size() == 2) {
    if (long err = platform::reg::DeleteTree(key.hive, key.path)) return Fail(key.Full(), err);
    return 0;
  }
  if (cmd == "export" && args.size() == 2) {
    // Printed here and not in ExportKey, which runs once for each key.
    std::printf("Windows Registry Editor Version 5.00\n\n");
    if (long err = ExportKey(key)) return Fail(key.Full(), err);
    return 0;
  }
  return usage();
}
