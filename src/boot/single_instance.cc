/*
 * Turns a name into one machine-wide mark: an existing mutex is only reported, while a missing one
 * is created, then kept or dropped.
 */
#include "boot/single_instance.h"

#include <fmt/format.h>

#include "platform/named_mutex.h"

namespace boot {

bool AcquireNamedMutex(std::string_view name, bool keep) {
  const std::string full = fmt::format("Global\\{}", name);
  if (platform::NamedMutex::Exists(full)) return true;
  platform::NamedMutex mutex;
  bool exists = false;
  if (!mutex.Create(full, &exists)) return false;
  if (keep && mutex.owned()) mutex.Leak();
  return exists;
}

}  // namespace boot
