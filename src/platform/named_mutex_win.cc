// Named mutexes are the kernel's own (CreateMutexW). The handle lives in
// fd_: kernel handles carry 32 significant bits on 64-bit Windows, so
// HandleToLong / LongToHandle keep them whole.
#include <windows.h>

#include "platform/named_mutex.h"
#include "platform/wide_text_win.h"

namespace platform {

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::Exists(std::string_view name) {
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, Widen(name).c_str());
  if (h) {
    CloseHandle(h);
    return true;
  }
  // A mutex another user's elevated process holds cannot be opened, but it
  // is there.
  return GetLastError() == ERROR_ACCESS_DENIED;
}

bool NamedMutex::Create(std::string_view name, bool* already_exists) {
  Close();
  *already_exists = false;
  HANDLE h = CreateMutexW(nullptr, TRUE, Widen(name).c_str());
  if (!h) {
    if (GetLastError() == ERROR_ACCESS_DENIED) {
      *already_exists = true;
      return true;
    }
    return false;
  }
  // Another handle is open: someone holds it (ours are closed unless owned).
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    *already_exists = true;
    return true;
  }
  fd_ = HandleToLong(h);
  return true;
}

void NamedMutex::Leak() { fd_ = -1; }

void NamedMutex::Close() {
  if (fd_ < 0) return;
  HANDLE h = LongToHandle(fd_);
  ReleaseMutex(h);
  CloseHandle(h);
  fd_ = -1;
}

}  // namespace platform
