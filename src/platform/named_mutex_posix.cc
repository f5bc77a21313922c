// A named mutex is a lock file <prefix>/kernel/<namespace>-<escaped name>
// held with an open-file-description lock (F_OFD_SETLK). Such a lock belongs
// to the open file, not to the process, so a second open of the same name in
// this process conflicts with it (as a second CreateMutex sees the first),
// and the system drops it when the process ends, however it ends. Probing
// uses F_OFD_GETLK, which looks without taking the lock, so a probe never
// makes a concurrent Create fail. Lock files are never removed: removing
// one while another process opens it would split the name in two. They are
// the prefix owner's, mode 0600; one that is not (a link, a file another
// user planted) is not a mutex of this machine and is replaced.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/hex.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr size_t kMaxEscapedName = 180;

// Everything but letters, digits, '-' and '_' is written as %XX, so a name
// can never reach outside the kernel folder ("/" and "." are escaped).
// Names too long for a file name are replaced by their SHA-256.
std::string Escape(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  if (out.size() <= kMaxEscapedName) return out;
  base::Digest digest(base::DigestType::kSha256);
  digest.Update(name.data(), name.size());
  return "sha256-" + base::HexLower(digest.Finish());
}

// Kernel object names are case-sensitive; the namespace prefix is not.
// "Local\" and names without a namespace belong to the calling user's
// session, so the uid becomes part of the file name.
std::string LockFileName(std::string_view name) {
  auto starts = [&](std::string_view p) { return base::EqualsIgnoreCase(name.substr(0, p.size()), p); };
  if (starts("global\\")) return "global-" + Escape(name.substr(7));
  if (starts("local\\")) name = name.substr(6);
  return "local-" + std::to_string(geteuid()) + "-" + Escape(name);
}

std::filesystem::path LockFilePath(std::string_view name) { return PrefixDir() / "kernel" / LockFileName(name); }

// A lock file counts only when it is a plain file of this process's user:
// only the prefix's owner writes in its kernel folder, so anything else was
// planted there to hold a name (or to make probes say it is held).
bool OursToLock(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Opens the lock file, creating it 0600 when missing: a lock file others
// may open lets them take the lock and hold the name for ever. A planted
// one (a link, another user's file) is replaced. -1 with errno on failure.
int OpenLockFile(std::string_view name) {
  std::error_code ec;
  std::filesystem::create_directories(PrefixDir() / "kernel", ec);
  const std::string path = LockFilePath(name).string();
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0 && errno != ELOOP) return -1;
    if (fd >= 0 && OursToLock(fd)) {
      // A file an earlier version made open to everyone is closed up now
      // (a descriptor someone opened before stays theirs).
      struct stat st {};
      if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
      return fd;
    }
    if (fd >= 0) ::close(fd);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EACCES;
  return -1;
}

struct flock WholeFile(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

}  // namespace

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::Exists(std::string_view name) {
  const std::filesystem::path path = LockFilePath(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;  // never created (or a planted link)
  if (!OursToLock(fd)) {
    ::close(fd);
    return false;  // planted; the next Create replaces it
  }
  struct flock fl = WholeFile(F_WRLCK);
  const int rc = ::fcntl(fd, F_OFD_GETLK, &fl);
  ::close(fd);
  // An unanswerable probe counts as "exists", as an open failing with
  // anything but "not found" does for the caller.
  return rc != 0 || fl.l_type != F_UNLCK;
}

bool NamedMutex::Create(std::string_view name, bool* already_exists) {
  Close();
  if (already_exists) *already_exists = false;
  const int fd = OpenLockFile(name);
  if (fd < 0) return false;
  struct flock fl = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EACCES) {
      if (already_exists) *already_exists = true;
      return true;
    }
    return false;
  }
  fd_ = fd;
  return true;
}

void NamedMutex::Leak() {
  // The descriptor stays open (and the lock held) until the process exits.
  fd_ = -1;
}

void NamedMutex::Close() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor of the description releases the lock
    fd_ = -1;
  }
}

}  // namespace platform
