/*
 * Gathers software names from two sources into one list: the .desktop files of the XDG application
 * folders, then the status file of dpkg. The folders are visited with the user's own first, and
 * the files of each are sorted by path before their names are read. A source that is missing or
 * yields no name is passed over without an error. Equal names from different sources are all kept.
 */
#include "platform/installed_products.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> ApplicationDirs() {
  std::vector<fs::path> dirs;
  const char* home_data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // An empty variable counts as unset, for the home folder as for the list below. With neither
  // XDG_DATA_HOME nor HOME, only the system folders remain.
  if (home_data && *home_data) dirs.emplace_back(fs::path(home_data) / "applications");
  else if (home && *home) dirs.emplace_back(fs::path(home) / ".local/share/applications");
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream ss(data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share");
  std::string d;
  // Empty parts are skipped: "/a::/b" gives /a/applications and /b/applications.
  while (std::getline(ss, d, ':'))
    if (!d.empty()) dirs.emplace_back(fs::path(d) / "applications");
  return dirs;
}

// The untranslated Name= of the [Desktop Entry] group.
std::string DesktopEntryName(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    // Without this, a file with CRLF line ends would never match the group header.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    // Translated keys such as "Name[de]=" fail this prefix test.
    if (in_group && line.rfind("Name=", 0) == 0) return line.substr(5);
  }
  return {};
}

// Packages dpkg records as installed.
void AddDpkgPackages(std::vector<std::string>* names) {
  std::ifstream in("/var/lib/dpkg/status");
  std::string line, package;
  while (std::getline(in, line)) {
    // Relies on Package standing before Status in each stanza. "install ok installed" matches,
    // while "deinstall ok config-files" and "unknown ok not-installed" do not, thanks to the
    // leading space in the search text.
    if (line.rfind("Package: ", 0) == 0) package = line.substr(9);
    else if (line.rfind("Status: ", 0) == 0 && line.find(" installed") != std::string::npos && !package.empty())
      names->push_back(package);
    else if (line.empty()) package.clear();
  }
}

}  // namespace

std::vector<std::string> InstalledProductNames() {
  std::vector<std::string> names;
  for (const fs::path& dir : ApplicationDirs()) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".desktop") files.push_back(e.path());
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::string n = DesktopEntryName(f);
      if (!n.empty()) names.push_back(std::move(n));
    }
  }
  AddDpkgPackages(&names);
  return names;
}

}  // namespace platform
