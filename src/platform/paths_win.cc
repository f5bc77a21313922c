// Paths on Windows: there is no prefix, the machine is the machine. Windows
// paths are host paths; known folders come from SHGetKnownFolderPath.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/paths.h"
#include "platform/wide_text_win.h"

namespace fs = std::filesystem;

namespace platform {

// Both arguments go unused, and the empty path stands for "no prefix".
fs::path PrefixOfEnvironment(const std::function<const char*(const char*)>&, const fs::path&) { return {}; }

fs::path PrefixDir() { return {}; }

bool PrefixUsable(std::string*) { return true; }

fs::path HostPath(std::string_view windows_path) {
  std::string p(windows_path);
  for (char& c : p)
    if (c == '/') c = '\\';
  const bool drive = p.size() >= 2 && p[1] == ':';
  const bool unc = p.size() >= 2 && p[0] == '\\' && p[1] == '\\';
  if (!drive && !unc) {
    const size_t start = p.find_first_not_of('\\');
    p = "C:\\" + (start == std::string::npos ? std::string() : p.substr(start));
  }
  // "C:\a\" and "C:\a" name one folder; a drive's root keeps its backslash.
  while (p.size() > 3 && p.back() == '\\') p.pop_back();
  return PathFromUtf8(p);
}

fs::path HostPathFromText(std::string_view host_path) { return PathFromUtf8(host_path); }

std::string HostPathText(const fs::path& host_path) { return PathToUtf8(host_path); }

std::string WindowsPath(const fs::path& host_path) {
  std::string s = PathToUtf8(host_path);
  for (char& c : s)
    if (c == '/') c = '\\';
  // Drops a trailing backslash but leaves "C:\", which is three characters long, as it is.
  if (s.size() > 3 && s.back() == '\\') s.pop_back();
  return s;
}

std::string DriveLetters() {
  std::string out;
  // Bit 0 is drive A, so a mask of binary 1100 gives "CD".
  const DWORD mask = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i)
    if (mask & (1u << i)) out.push_back(static_cast<char>('A' + i));
  return out;
}

fs::path DriveTarget(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  // The range is tested before the shift, which would be undefined for a negative count.
  if (letter < 'A' || letter > 'Z' || !(::GetLogicalDrives() & (1u << (letter - 'A')))) return {};
  return PathFromUtf8(std::string(1, letter) + ":\\");
}

std::optional<std::string> GetKnownFolder(KnownFolder folder) {
  // REFKNOWNFOLDERID is a const reference in C++, so the lambda returns the system's own constant,
  // not a copy.
  REFKNOWNFOLDERID id = [&]() -> REFKNOWNFOLDERID {
    switch (folder) {
      case KnownFolder::kProgramFiles: return FOLDERID_ProgramFiles;
      case KnownFolder::kRoamingAppData: return FOLDERID_RoamingAppData;
      case KnownFolder::kLocalAppData: return FOLDERID_LocalAppData;
      case KnownFolder::kDesktop: return FOLDERID_Desktop;
      case KnownFolder::kCommonPrograms: return FOLDERID_CommonPrograms;
      case KnownFolder::kPrograms: return FOLDERID_Programs;
      case KnownFolder::kProfile: return FOLDERID_Profile;
      case KnownFolder::kCommonAppData: return FOLDERID_ProgramData;
    }
    return FOLDERID_ProgramFiles;
  }();
  PWSTR path = nullptr;
  // KF_FLAG_CREATE makes a missing folder, as the POSIX side does with create_directories.
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && path) out = WindowsPath(fs::path(path));
  // The buffer is the caller's to free, on failure too; CoTaskMemFree accepts null.
  CoTaskMemFree(path);
  return out;
}

std::string TempPath() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // n is 0 on failure, otherwise the length without the terminator. Either way out is not empty,
  // which back() below needs.
  std::string out = n ? Narrow(std::wstring_view(buf, n)) : "C:\\Windows\\Temp\\";
  if (out.back() != '\\') out.push_back('\\');
  return out;
}

}  // namespace platform
