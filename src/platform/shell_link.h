// Shell links (.lnk) of the emulated machine: a desktop-entry text file at
// the link's path and name, carrying the link's fields in Windows terms
// (X-Velnora-* keys) and an Exec line a Linux desktop can start.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct ShellLink {
  std::string target;         // Windows path of the program
  std::string arguments;      // parameter text (Windows command-line rules)
  std::string description;
  std::string icon_location;  // "path,index" or empty
};

// IShellLink + IPersistFile::Save to a Windows path; replaces an existing
// file. Returns a Windows error number.
long SaveShellLink(std::string_view link_path, const ShellLink& link);
// Reads a link saved by SaveShellLink; kErrorFileNotFound when missing,
// kErrorBadFormat when the file is not such a link.
long LoadShellLink(std::string_view link_path, ShellLink* link);

}  // namespace platform
