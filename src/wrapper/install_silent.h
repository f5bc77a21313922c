// The front end without a window (install_mode 2): runs the install on the
// calling thread, writes the silent-install marker key when it completes,
// hands over to the store client and creates the shortcuts. Its outcome is
// the process exit code.
#pragma once

#include <atomic>
#include <cstdint>

#include "wrapper/install_wrapper.h"

namespace wrapper {

class InstallSilent : public InstallWrapper {
 public:
  // HKLM key created (without values) when an install completes.
  static constexpr char kMarkerKey[] =
      "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      "{7C1E4B2A-95D3-4F60-8A2B-3E9D5C7F1A04}";

  using InstallWrapper::InstallWrapper;
  ~InstallSilent() override;

  int32_t Exec() override;
  void OnInstallNotify(impl::InstallProgress progress) override;

 private:
  void OnComplete();

  // Set by the "complete" notification: only a completed install gets
  // shortcuts.
  std::atomic<bool> completed_{false};
};

}  // namespace wrapper
