// The emulated machine's file system: the prefix named by VELNORA_PREFIX, its
// drive table (dosdevices/<letter>: links) and the known folders. The rest of
// the installer speaks Windows paths ("C:\Program Files\...") and turns them
// into host paths here before touching a file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Host directory of the prefix; created with drive_c, dosdevices/c: and z:
// on first use. Reads VELNORA_PREFIX each call, so tests may switch prefixes.
std::filesystem::path PrefixDir();
// The prefix of a process with this environment: VELNORA_PREFIX (a relative
// one against cwd), else velnora-prefix under its XDG_DATA_HOME or
// ~/.local/share. get returns nullptr for an unset variable.
std::filesystem::path PrefixOfEnvironment(const std::function<const char*(const char*)>& get,
                                          const std::filesystem::path& cwd);

// Whether this process may work in the prefix. The prefix holds the
// registry (service hosts, trusted CA), the temporary folder (libraries the
// installer loads), the log and the drive table, and it is named by the
// environment, which the user who elevated the process controls. So an
// elevated process uses it only when it and every folder above it pass
// OnlyAdministratorsCanChange (before it exists: the nearest folder above
// it, where it would be created); an unelevated one always may. On false,
// why names the prefix and the offending folder. On Windows, where the
// machine is the machine, always true.
bool PrefixUsable(std::string* why);

// "C:\a\b" or "C:/a/b" -> host path through the drive table. Paths without a
// drive letter are taken relative to drive C. An unknown drive yields the
// path under dosdevices/<letter>: (which does not exist).
std::filesystem::path HostPath(std::string_view windows_path);

// A host path kept as UTF-8 text (the program's text), to and from a path
// object, for the file APIs that take either. On Windows a path object made
// from a narrow string reads it through the C runtime's narrow conversion,
// not as UTF-8, and what string() gives depends on the standard library
// (UTF-8 in mingw-w64's, the ANSI code page in others); these keep every
// character. Here, where a host path is bytes, they change nothing.
std::filesystem::path HostPathFromText(std::string_view host_path);
std::string HostPathText(const std::filesystem::path& host_path);

// Host path -> Windows path: the drive whose target holds the path (longest
// match, C before Z), else "Z:" + the host path with backslashes.
std::string WindowsPath(const std::filesystem::path& host_path);

// Drive letters present in the drive table, upper case, in order.
std::string DriveLetters();
// Host directory a drive letter points to; empty when the drive is missing.
std::filesystem::path DriveTarget(char letter);

enum class KnownFolder {
  kProgramFiles,       // C:\Program Files
  kRoamingAppData,     // C:\users\<user>\AppData\Roaming
  kLocalAppData,       // C:\users\<user>\AppData\Local
  kDesktop,            // C:\users\<user>\Desktop
  kCommonPrograms,     // C:\ProgramData\Microsoft\Windows\Start Menu\Programs
  kPrograms,           // C:\users\<user>\AppData\Roaming\Microsoft\Windows\Start Menu\Programs
  kProfile,            // C:\users\<user>
  kCommonAppData,      // C:\ProgramData
};

// Windows path of a known folder (no trailing backslash); nullopt only when
// the prefix cannot be set up.
std::optional<std::string> GetKnownFolder(KnownFolder folder);

// GetTempPath: the user's temporary folder with a trailing backslash,
// C:\users\<user>\AppData\Local\Temp\ .
std::string TempPath();

// Joins Windows path parts with single backslashes.
std::string JoinPath(std::string_view a, std::string_view b);

// Whether an identifier from outside (an app id, a name from a service
// answer) may name a file or folder: 1 to 128 of the characters A-Z a-z 0-9
// '.' '_' '-', neither starting nor ending with '.', and no Windows device
// name (CON, NUL, COM1, ... with any extension), so it is one plain name on
// every system and can never climb out of the folder it is put in.
bool IsSafeFileName(std::string_view name);
// Base joined with name when name IsSafeFileName and the joined host path
// stays inside base's; nullopt otherwise.
std::optional<std::string> ChildPath(std::string_view base, std::string_view name);

}  // namespace platform
