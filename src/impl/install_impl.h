// The base of the install driver and the steps that turn downloaded
// component packages into an installed product: release the 7-Zip library
// from the installer's resources, check each package's digest, extract it
// into its own folder, wait for the files its setup needs, run its
// "Setup.exe", and write the registry values around the install. Every
// failing step leaves its code and details in the run state and answers
// false. Paths are Windows paths.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/client_update_info.h"
#include "impl/install_notify.h"

namespace impl {

// The install driver as its front end owns and steers it: Install
// implements Run, Stop, Pause and Resume. Stop, Pause and Resume come from
// the messaging layer's threads or a window while Run runs on another, so
// they may be called at any time.
class InstallImpl {
 public:
  explicit InstallImpl(std::weak_ptr<IInstallNotify> notify);
  virtual ~InstallImpl();
  InstallImpl(const InstallImpl&) = delete;
  InstallImpl& operator=(const InstallImpl&) = delete;

  // 0 on success, else the error code.
  virtual int32_t Run() = 0;
  // Aborts a running download; may be called more than once, from any thread.
  virtual void Stop() = 0;
  // Each returns the previous download state (0 none, 1 running, 2 paused).
  virtual int32_t Pause() = 0;
  virtual int32_t Resume() = 0;
  // InstallError's code that keeps the error_code the failing step set.
  static constexpr int32_t kKeepErrorCode = -1;
  // Logs, removes the product registration and notifies "error"; returns
  // error_code. kKeepErrorCode keeps the code the failing step set.
  virtual int32_t InstallError(int32_t code, std::string_view message);
  virtual void OnDownloadProgress(double /*percent*/, uint64_t /*size*/, int32_t /*type*/) {}
  virtual void OnInstallProgress(int64_t /*index*/, int32_t /*type*/) {}

  // Writes resource "CUSTOM" 103 (the 7-Zip library) to library_path().
  bool Release7za();
  // Up to five one-second waits for every path to exist; kErrorFileMissing
  // with the missing file's name otherwise.
  static bool WaitForFileLanded(const std::vector<std::string>& paths);
  // What WaitForFileLanded ends with when a file never comes, without the
  // wait: records code 9 with the file's name; always false. A cancelled
  // download ends this way.
  static bool FileNeverLanded(const std::string& path);
  // Every component in list order: digest check, extraction, file check,
  // setup.
  bool InstallComps();
  // At most three extraction attempts into a clean folder (kErrorExtract on
  // each failure; a later success clears it again).
  bool UnzipComponent(const data::Component& component, const std::string& folder);
  // The store client package must bring its launcher, uninstaller and icon.
  static bool VerifyPackageFiles(const data::Component& component, const std::string& folder);
  // Runs the folder's Setup.exe with the install switches and waits
  // (kErrorSetup).
  static bool ExecuteSetup(const std::string& folder);
  static bool SetPreRegistry();
  static bool SetPostRegistry();

  // The setup switches for a create_service setting.
  static std::map<std::string, std::string> SetupArguments(int32_t create_service);
  // download_directory\<name>.7z
  static std::string PackageFile(const data::Component& component);
  // data_path\Component\<name>
  static std::string ExtractionFolder(const data::Component& component);

  const std::string& library_path() const { return library_path_; }
  const std::vector<data::Component>& components() const { return components_; }
  void set_components(std::vector<data::Component> components) { components_ = std::move(components); }
  bool ok() const { return ok_; }

  // Test seam: what one extraction attempt does (library file, package,
  // folder; host paths as UTF-8 text, platform::HostPathText). Throws
  // common::ArchiveError on failure.
  using Extractor = std::function<void(const std::string& library, const std::string& package,
                                       const std::string& folder)>;
  void set_extractor(Extractor extractor) { extractor_ = std::move(extractor); }

 protected:
  // Sends a progress record to the front end when it is still there; nothing
  // but "start" once the install was cancelled.
  void Notify(InstallProgress progress);
  // "complete", even after a cancel: a cancel that came once the install
  // stage had begun is too late, and the finished install must be completed.
  void NotifyComplete();
  // Remembers that the package file was verified in this run (its size and
  // time), so the install stage need not read it again.
  void MarkVerified(const std::string& package_file);
  // The package's MD5 against the component's; kErrorPackageDigest when
  // they differ. A package verified earlier in this run and unchanged since
  // is not read again.
  bool CheckPackageDigest(const data::Component& component);

  bool ok_ = true;
  std::atomic<bool> started_{false};
  std::vector<data::Component> components_;
  std::weak_ptr<IInstallNotify> notify_;
  std::string library_path_;

 private:
  void Deliver(InstallProgress progress);

  struct FileStamp {
    uintmax_t size = 0;
    int64_t mtime = 0;
  };
  std::map<std::string, FileStamp> verified_;  // package file -> stamp when verified
  Extractor extractor_;
};

// The current clock in 100-nanosecond units (the install start tick).
int64_t NowTicks();

}  // namespace impl
