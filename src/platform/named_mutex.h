// Named kernel mutexes of the emulated machine ("Global\name", "Local\name"),
// private to the prefix. A held mutex stays held until its handle is closed
// or the process ends (a lock file under <prefix>/kernel/ held with an
// open-file-description lock; "Local\" and bare names are per user).
#pragma once

#include <string>
#include <string_view>

namespace platform {

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();  // closes (releases) the mutex
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // OpenMutex: true when a mutex of that name is held by anyone (this
  // process included); the probe does not take it.
  static bool Exists(std::string_view name);
  // CreateMutex with initial ownership: *already_exists is set when the
  // mutex was held by someone else; the handle is then not owned.
  // Returns false on a system error.
  bool Create(std::string_view name, bool* already_exists);
  // Keeps the mutex held until the process ends, even past this object.
  void Leak();
  void Close();
  bool owned() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
