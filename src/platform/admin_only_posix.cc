#include "platform/admin_only.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace platform {

namespace {

// Whether the folder holding an entry is sticky: there the owner of an
// entry may replace it, not only those who may write the folder.
bool InStickyFolder(const std::filesystem::path& entry) {
  struct stat st;
  return ::stat(entry.parent_path().c_str(), &st) != 0 || (st.st_mode & S_ISVTX);
}

// from and every folder above it, each entry as it stands in its folder (a
// link is judged as the link, not as what it points to): root's, and not
// writable by group or others, except a sticky folder above the object
// checked. A link has no bits of its own to check and no owner can change
// where it points, so only one in a sticky folder must be root's: there its
// owner could point it elsewhere between the check and the use.
bool ChainIsAdministrators(const std::filesystem::path& from, const std::filesystem::path& object, std::string* why) {
  for (std::filesystem::path p = from;; p = p.parent_path()) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      *why = p.string() + ": " + std::strerror(errno);
      return false;
    }
    if (st.st_uid != 0 && (!S_ISLNK(st.st_mode) || InStickyFolder(p))) {
      *why = p.string() + ": owned by uid " + std::to_string(st.st_uid);
      return false;
    }
    const bool sticky_folder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && p != object;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) && !sticky_folder) {
      *why = p.string() + ": writable by group or others";
      return false;
    }
    if (p == p.parent_path()) return true;
  }
}

}  // namespace

bool OnlyAdministratorsCanChange(const std::filesystem::path& host_path, std::string* why) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(host_path, ec);
  if (ec) {
    *why = host_path.string() + ": " + ec.message();
    return false;
  }
  // The file where it really is, then the path as given, its last entry
  // included: a link on the way that another user can replace (in a folder
  // they can change, or their own link in a sticky folder) could point
  // elsewhere by the time the file is used.
  if (!ChainIsAdministrators(real, real, why)) return false;
  const std::filesystem::path given = std::filesystem::absolute(host_path, ec).lexically_normal();
  return ec || ChainIsAdministrators(given, given, why);
}

bool OnlyAdministratorsCanChangeOrMake(const std::filesystem::path& host_path, std::string* why) {
  std::error_code ec;
  std::filesystem::path existing = std::filesystem::absolute(host_path, ec).lexically_normal();
  // symlink_status does not follow links, so a dangling link counts as existing and the check then
  // fails on resolving it.
  while (!std::filesystem::exists(std::filesystem::symlink_status(existing, ec)) && existing.has_relative_path()) {
    existing = existing.parent_path();
  }
  return OnlyAdministratorsCanChange(existing, why);
}

void KeepNewFilesAdministrators() {
  if (::geteuid() != 0) return;
  const mode_t inherited = ::umask(022);
  ::umask(inherited | 022);
}

}  // namespace platform
