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

// "C:\a\b" or "C:/a/b" -> host path through the drive table. Paths without a
// drive letter are taken relative to drive C. An unknown drive yields the
// path under dosdevices/<letter>: (which does not exist).
std::filesystem::path HostPath(std::string_view windows_path);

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

}  // namespace platform
