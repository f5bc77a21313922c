// What the install driver tells its front end: the progress record and the
// interface every front end implements. The driver holds only a weak
// reference to it and skips the call once the front end is gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace impl {

// Passed by value. stage: "start", "download", "install", "complete",
// "error".
struct InstallProgress {
  std::string stage;
  std::optional<int32_t> component_type;  // "download", "install"
  std::optional<double> percent;          // 0..100, overall progress of the stage
  std::optional<int64_t> component_count; // "install"
};

// A record with only its stage set.
inline InstallProgress StageProgress(std::string stage) {
  InstallProgress progress;
  progress.stage = std::move(stage);
  return progress;
}

// Called on whatever thread the driver or the downloader runs on; a front
// end hands the call to its own thread when it needs to.
class IInstallNotify {
 public:
  virtual void OnInstallNotify(InstallProgress progress) = 0;
  virtual ~IInstallNotify() = default;
};

}  // namespace impl
