#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/process.h"

namespace platform {

bool DropElevation() {
  clearenv();
  setenv("PATH", "/usr/bin:/bin", 1);
  if (geteuid() != 0) return true;
  uid_t uid = 65534;
  gid_t gid = 65534;
  passwd pw {};
  passwd* found = nullptr;
  std::vector<char> buf(1 << 14);
  if (getpwnam_r("nobody", &pw, buf.data(), buf.size(), &found) == 0 && found) {
    uid = pw.pw_uid;
    gid = pw.pw_gid;
  }
  if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return false;
  // Changing the user made the process undumpable; it holds nothing of
  // root's beyond the result file it was given, so it may be an ordinary
  // process of that account (which tools such as leak checkers rely on).
  prctl(PR_SET_DUMPABLE, 1);
  return geteuid() != 0;
}

}  // namespace platform
