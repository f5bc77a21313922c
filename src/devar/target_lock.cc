#include "devar/target_lock.h"

#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/hex.h"
#include "platform/paths.h"

namespace devar {

std::string TargetLockName(const std::string& target_path) {
  // Drive links and "..", resolved for the folders that exist, make every
  // spelling of one file the same text; case is folded as Windows folds it.
  std::error_code ec;
  const std::filesystem::path host = platform::HostPath(target_path);
  std::filesystem::path real = std::filesystem::weakly_canonical(host, ec);
  if (ec) real = host.lexically_normal();
  const std::string key = base::ToLower(real.string());
  base::Digest digest(base::DigestType::kSha256);
  digest.Update(key.data(), key.size());
  return "Global\\VelnoraDownload-" + base::HexLower(digest.Finish());
}

TargetLock::State TargetLock::Acquire(const std::string& target_path) {
  bool held_elsewhere = false;
  if (!mutex_.Create(TargetLockName(target_path), &held_elsewhere)) return State::kUnavailable;
  return held_elsewhere ? State::kHeldElsewhere : State::kHeld;
}

}  // namespace devar
