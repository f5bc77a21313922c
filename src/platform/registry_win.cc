// The Windows registry through the Reg*W calls, always in the 64-bit view
// (KEY_WOW64_64KEY) so a 32-bit tool and this program see the same keys.
// String values travel as UTF-8 here and UTF-16 in the registry.
#include <windows.h>

#include <cstring>

#include "platform/error.h"
#include "platform/registry.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

HKEY Root(Hive hive) {
  switch (hive) {
    case Hive::kLocalMachine: return HKEY_LOCAL_MACHINE;
    case Hive::kCurrentUser: return HKEY_CURRENT_USER;
    case Hive::kClassesRoot: return HKEY_CLASSES_ROOT;
  }
  return HKEY_LOCAL_MACHINE;
}

// Leading, trailing and doubled backslashes mean nothing, as in the store.
std::wstring KeyPath(std::string_view path) {
  // Works on UTF-8 bytes, where a backslash never occurs inside a longer character. A path of
  // nothing but backslashes becomes empty, which DeleteKey and DeleteTree take to be the hive
  // root.
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\' && (out.empty() || out.back() == '\\')) continue;
    out.push_back(path[i]);
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return Widen(out);
}

bool IsString(RegType t) { return t == RegType::kSz || t == RegType::kExpandSz; }

// Owns one open registry handle and closes it on every return path. Open is meant to be called
// once per object, since a second call would overwrite the handle without closing it.
class Key {
 public:
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  long Open(Hive hive, std::string_view path, REGSAM access) {
    return RegOpenKeyExW(Root(hive), KeyPath(path).c_str(), 0, access | KEY_WOW64_64KEY, &h_);
  }
  HKEY get() const { return h_; }

 private:
  // Stays null until a key is opened, so the destructor has nothing to close before then.
  HKEY h_ = nullptr;
};

// Turns registry bytes into the form the RegValue factories give, so that values compare equal
// after a round trip. Types other than the two string types keep their bytes as they are.
RegValue FromRaw(DWORD type, const std::vector<uint8_t>& raw) {
  RegValue v;
  v.type = static_cast<RegType>(type);
  if (IsString(v.type)) {
    // The division drops an odd trailing byte: 7 bytes give 3 characters. The copy avoids reading
    // wchar_t from a byte buffer through a cast pointer.
    std::wstring w(raw.size() / sizeof(wchar_t), L'\0');
    if (!w.empty()) memcpy(w.data(), raw.data(), w.size() * sizeof(wchar_t));
    // The registry does not guarantee a terminator. One is removed if present and String adds one
    // back, so both cases end with a single NUL.
    if (!w.empty() && w.back() == L'\0') w.pop_back();
    return RegValue::String(Narrow(w), v.type);
  }
  v.data = raw;
  return v;
}

}  // namespace

namespace reg {

long OpenKey(Hive hive, std::string_view path) {
  Key k;
  return k.Open(hive, path, KEY_READ);
}

long CreateKey(Hive hive, std::string_view path) {
  HKEY h = nullptr;
  // Opens the key if it exists and otherwise creates it with any missing parents, so repeating the
  // call succeeds.
  const long rc = RegCreateKeyExW(Root(hive), KeyPath(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_WRITE | KEY_WOW64_64KEY, nullptr, &h, nullptr);
  if (h) RegCloseKey(h);
  return rc;
}

long SetValue(Hive hive, std::string_view path, std::string_view name, const RegValue& value) {
  Key k;
  if (long rc = k.Open(hive, path, KEY_SET_VALUE); rc != ERROR_SUCCESS) return rc;
  const std::wstring wname = Widen(name);
  if (IsString(value.type)) {
    // The UTF-8 terminator is removed before widening, and c_str() supplies the UTF-16 one. The
    // size counts it in bytes: "one" is (3 + 1) * 2 = 8.
    const std::wstring w = Widen(value.AsString());
    return RegSetValueExW(k.get(), wname.c_str(), 0, static_cast<DWORD>(value.type),
                          reinterpret_cast<const BYTE*>(w.c_str()),
                          static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  }
  return RegSetValueExW(k.get(), wname.c_str(), 0, static_cast<DWORD>(value.type), value.data.data(),
                        static_cast<DWORD>(value.data.size()));
}

long QueryValue(Hive hive, std::string_view path, std::string_view name, RegValue* value) {
  Key k;
  if (long rc = k.Open(hive, path, KEY_QUERY_VALUE); rc != ERROR_SUCCESS) return rc;
  const std::wstring wname = Widen(name);
  // The first call asks only for the size, the second fetches the data. If the value grows in
  // between, the loop starts over with the new size.
  for (;;) {
    DWORD type = 0, size = 0;
    long rc = RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<uint8_t> raw(size);
    rc = RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, raw.data(), &size);
    if (rc == ERROR_MORE_DATA) continue;  // changed between the two calls
    if (rc != ERROR_SUCCESS) return rc;
    // The second call stores the size it actually wrote, which is smaller if the value shrank
    // meanwhile.
    raw.resize(size);
    *value = FromRaw(type, raw);
    return kErrorSuccess;
  }
}

long DeleteValue(Hive hive, std::string_view path, std::string_view name) {
  Key k;
  if (long rc = k.Open(hive, path, KEY_SET_VALUE); rc != ERROR_SUCCESS) return rc;
  // An empty name deletes the key's default value.
  return RegDeleteValueW(k.get(), Widen(name).c_str());
}

long DeleteKey(Hive hive, std::string_view path) {
  // An empty path would name the hive itself, so it is refused before any key is opened.
  if (KeyPath(path).empty()) return kErrorAccessDenied;
  Key k;
  if (long rc = k.Open(hive, path, KEY_READ); rc != ERROR_SUCCESS) return rc;
  DWORD subkeys = 0;
  if (long rc = RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
      rc != ERROR_SUCCESS)
    return rc;
  // Only subkeys block the delete; the key's values are removed along with it.
  if (subkeys) return kErrorAccessDenied;
  return RegDeleteKeyExW(Root(hive), KeyPath(path).c_str(), KEY_WOW64_64KEY, 0);
}

long DeleteTree(Hive hive, std::string_view path) {
  if (KeyPath(path).empty()) return kErrorAccessDenied;
  {
    Key k;
    if (long rc = k.Open(hive, path, KEY_ALL_ACCESS); rc != ERROR_SUCCESS) return rc;
    // With a null subkey this empties the opened key of subkeys and values but leaves the key
    // itself. RegDeleteTreeW takes no view flag, so the 64-bit view has to come from the handle.
    if (long rc = RegDeleteTreeW(k.get(), nullptr); rc != ERROR_SUCCESS) return rc;
  }
  // The handle is closed by now, and the emptied key can be removed by its path.
  return RegDeleteKeyExW(Root(hive), KeyPath(path).c_str(), KEY_WOW64_64KEY, 0);
}

// The registry enumerates in its own order (sorted on Windows); callers
// treat the order as the registry's.
long EnumKeys(Hive hive, std::string_view path, std::vector<std::string>* names) {
  Key k;
  if (long rc = k.Open(hive, path, KEY_READ); rc != ERROR_SUCCESS) return rc;
  names->clear();
  // A key name has at most 255 characters, so 256 leaves room for the terminator.
  wchar_t buf[256];
  for (DWORD i = 0;; ++i) {
    // Reset in each round, because the call replaces the buffer size with the length of the name
    // it found.
    DWORD n = 256;
    const long rc = RegEnumKeyExW(k.get(), i, buf, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return kErrorSuccess;
    if (rc != ERROR_SUCCESS) return rc;
    names->push_back(Narrow(std::wstring_view(buf, n)));
  }
}

long EnumValues(Hive hive, std::string_view path, std::vector<std::pair<std::string, RegValue>>* values) {
  Key k;
  if (long rc = k.Open(hive, path, KEY_READ); rc != ERROR_SUCCESS) return rc;
  values->clear();
  DWORD max_name = 0, max_data = 0;
  if (long rc = RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 &max_name, &max_data, nullptr, nullptr);
      rc != ERROR_SUCCESS)
    return rc;
  // The reported maximum leaves out the terminator, which RegEnumValueW needs room for. Both
  // buffers are sized once for the longest name and the largest data, then reused for each value.
  std::wstring name(max_name + 1, L'\0');
  std::vector<uint8_t> data(max_data);
  for (DWORD i = 0;; ++i) {
    // All three are set afresh for each value: n and size go in as capacities and come back as the
    // lengths used.
    DWORD n = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()), type = 0;
    const long rc = RegEnumValueW(k.get(), i, name.data(), &n, nullptr, &type, data.data(), &size);
    if (rc == ERROR_NO_MORE_ITEMS) return kErrorSuccess;
    if (rc != ERROR_SUCCESS) return rc;
    values->emplace_back(Narrow(std::wstring_view(name.data(), n)),
                         FromRaw(type, std::vector<uint8_t>(data.begin(), data.begin() + size)));
  }
}

}  // namespace reg
}  // namespace platform
