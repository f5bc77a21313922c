/*
 * Translates between Windows paths and host paths through the drive links in the prefix's
 * dosdevices folder. Drive lookups and HostPath start at PrefixDir, which reads the environment
 * again and has the skeleton created, so even a plain lookup can make folders. HostPath only
 * builds a path that runs through a drive link, while WindowsPath resolves links first and then
 * looks for the drive whose resolved target holds the result. The known and temporary folders are
 * composed as Windows paths and created through HostPath.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <system_error>

#include "platform/admin_only.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Goes by the effective user id, not by an environment variable, so an elevated process gets the
// elevated account's name and profile folders.
std::string UserName() {
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  return "user";
}

// Creates the prefix skeleton once per prefix path (idempotent and safe to
// race with other processes: every step tolerates "already exists").
void EnsurePrefix(const fs::path& prefix) {
  // Only the latest prefix is remembered: going from one to another and back repeats the steps,
  // which leave existing entries alone. The lock is held throughout, so a second thread waits
  // until the first has finished the setup.
  static std::mutex mu;
  static fs::path done;
  std::lock_guard<std::mutex> lock(mu);
  if (done == prefix) return;
  std::error_code ec;
  fs::create_directories(prefix / "dosdevices", ec);
  fs::create_directories(prefix / "drive_c", ec);
  const fs::path c = prefix / "dosdevices" / "c:";
  // symlink_status looks at the link itself, so a drive link that was pointed elsewhere, or whose
  // target is missing, is kept. The relative target is resolved from dosdevices, so the link still
  // fits after the whole prefix is moved.
  if (!fs::exists(fs::symlink_status(c, ec))) fs::create_directory_symlink("../drive_c", c, ec);
  const fs::path z = prefix / "dosdevices" / "z:";
  if (!fs::exists(fs::symlink_status(z, ec))) fs::create_directory_symlink("/", z, ec);
  done = prefix;
}

}  // namespace

fs::path PrefixOfEnvironment(const std::function<const char*(const char*)>& get, const fs::path& cwd) {
  // An absolute value replaces cwd in the join; "../p" with cwd "/work" becomes "/p". A variable
  // set to the empty string counts as unset, here and below.
  if (const char* p = get("VELNORA_PREFIX"); p && *p) return (cwd / fs::path(p)).lexically_normal();
  if (const char* x = get("XDG_DATA_HOME"); x && *x) return fs::path(x) / "velnora-prefix";
  const char* home = get("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(geteuid());
    home = (pw && pw->pw_dir) ? pw->pw_dir : "/tmp";
  }
  return fs::path(home) / ".local/share/velnora-prefix";
}

bool PrefixUsable(std::string* why) {
  if (geteuid() != 0) return true;
  std::error_code ec;
  // The path is computed without PrefixDir, which would create the folders before they have been
  // judged.
  const fs::path prefix =
      fs::absolute(PrefixOfEnvironment([](const char* name) { return std::getenv(name); }, fs::current_path(ec)), ec);
  std::string reason;
  if (OnlyAdministratorsCanChangeOrMake(prefix, &reason)) return true;
  *why = "prefix " + prefix.string() + " can be changed by others than administrators (" + reason + ")";
  return false;
}

fs::path PrefixDir() {
  std::error_code ec;
  const fs::path prefix = PrefixOfEnvironment([](const char* name) { return std::getenv(name); },
                                              fs::current_path(ec));
  // Setup errors are not reported here; the path is returned either way, and callers meet the
  // failure when they use it.
  EnsurePrefix(prefix);
  return prefix;
}

fs::path DriveTarget(char letter) {
  const std::string name = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter)))) + ":";
  const fs::path link = PrefixDir() / "dosdevices" / name;
  std::error_code ec;
  if (!fs::exists(link, ec)) return {};
  // Resolving the link gives the real directory, the form WindowsPath compares against its own
  // resolved path.
  fs::path target = fs::canonical(link, ec);
  return ec ? fs::path() : target;
}

std::string DriveLetters() {
  std::string letters;
  std::error_code ec;
  // Going from a to z yields the sorted order that WindowsPath relies on to settle ties. exists
  // follows the link, so a drive whose target is missing is left out.
  for (char l = 'a'; l <= 'z'; ++l) {
    const fs::path link = PrefixDir() / "dosdevices" / (std::string(1, l) + ":");
    if (fs::exists(link, ec)) letters.push_back(static_cast<char>(std::toupper(l)));
  }
  return letters;
}

fs::path HostPathFromText(std::string_view host_path) { return fs::path(std::string(host_path)); }

std::string HostPathText(const fs::path& host_path) { return host_path.string(); }

fs::path HostPath(std::string_view windows_path) {
  std::string p(windows_path);
  for (char& ch : p) {
    if (ch == '\\') ch = '/';
  }
  char letter = 'c';
  std::string rest = p;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    letter = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    rest = p.substr(2);
  }
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  // The drive link itself is kept in the path (not resolved), so a path
  // under a drive stays a path under the prefix; the OS follows the link.
  fs::path base = PrefixDir() / "dosdevices" / (std::string(1, letter) + ":");
  // rest must have lost its leading slashes by now, since joining an absolute path would discard
  // base. "D:\x\..\y" ends as dosdevices/d:/y, and "D:y" gives the same, as no current directory
  // is kept per drive.
  return rest.empty() ? base : (base / rest).lexically_normal();
}

std::string WindowsPath(const fs::path& host_path) {
  std::error_code ec;
  // weakly_canonical resolves the part that exists and keeps the remainder, so a file not yet
  // created can be converted too.
  fs::path abs = fs::weakly_canonical(fs::absolute(host_path, ec), ec);
  std::string best_rel;
  char best_letter = 0;
  size_t best_len = 0;
  for (char l : DriveLetters()) {
    const fs::path target = DriveTarget(l);
    if (target.empty()) continue;
    const std::string t = target.string();
    const std::string a = abs.string();
    // The character after the target must be a slash, or "/data2" would count as lying under
    // "/data". The root is exempt because its own text already ends in one.
    const bool under = a == t || (a.size() > t.size() && a.compare(0, t.size(), t) == 0 &&
                                  (t == "/" || a[t.size()] == '/'));
    if (!under) continue;
    // Longest target wins; on equal length the earlier letter stays.
    if (best_letter == 0 || t.size() > best_len) {
      best_letter = l;
      best_len = t.size();
      // With target "/p/drive_c", "/p/drive_c/a/b" leaves "a/b" and becomes "C:\a\b". Z, when it
      // points to "/", matches as well but with length 1, so it loses to C.
      best_rel = t == "/" ? a.substr(1) : (a.size() > t.size() ? a.substr(t.size() + 1) : "");
    }
  }
  if (best_letter == 0) {
    best_letter = 'Z';
    best_rel = abs.string().substr(1);
  }
  std::string out = std::string(1, best_letter) + ":\\" + best_rel;
  for (char& ch : out) {
    if (ch == '/') ch = '\\';
  }
  // The length test spares a bare root such as "C:\", which needs its backslash.
  if (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

std::optional<std::string> GetKnownFolder(KnownFolder folder) {
  const std::string profile = "C:\\users\\" + UserName();
  std::string path;
  switch (folder) {
    case KnownFolder::kProgramFiles: path = "C:\\Program Files"; break;
    case KnownFolder::kRoamingAppData: path = profile + "\\AppData\\Roaming"; break;
    case KnownFolder::kLocalAppData: path = profile + "\\AppData\\Local"; break;
    case KnownFolder::kDesktop: path = profile + "\\Desktop"; break;
    case KnownFolder::kCommonPrograms:
      path = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
      break;
    case KnownFolder::kPrograms:
      path = profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
      break;
    case KnownFolder::kProfile: path = profile; break;
    case KnownFolder::kCommonAppData: path = "C:\\ProgramData"; break;
  }
  std::error_code ec;
  // Asking for a folder also creates it; one that already exists is no error, so nullopt means it
  // could not be made.
  fs::create_directories(HostPath(path), ec);
  if (ec) return std::nullopt;
  return path;
}

std::string TempPath() {
  const std::string path = "C:\\users\\" + UserName() + "\\AppData\\Local\\Temp\\";
  std::error_code ec;
  // Unlike in GetKnownFolder, a failed creation is not reported: the path comes back regardless.
  fs::create_directories(HostPath(path), ec);
  return path;
}

}  // namespace platform
