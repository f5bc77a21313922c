// The install driver: one install from start to end. It obtains the
// component list (update service, or the per-channel cache for a requesting
// product), downloads each package with the segmented downloader (a plain
// download as fallback) and checks its MD5, then installs the components,
// writes the registry and the shell entries, and records the outcome. The
// front end hears about it through IInstallNotify; a requesting product
// through message 80001 and the install-state store; the result stays in
// the run state (error_code and details, the process exit code).
//
// The stages of Run (stage_ in brackets):
//
//   start     [kNotStarted]  notify "start", start time; the tips toast
//     |
//   download  [kDownloadStage]  install_action 0 or 1
//     |   component list (update service, or the channel's cached list)
//     |   each package: present with the right MD5, or the segmented
//     |   download (plain download as fallback), then its MD5
//     |   "download" progress every 500 ms ...............-> error
//     |
//   install   [kInstallStage]  install_action 0 or 2
//     |   component list, registry before, 7-Zip library, each component
//     |   (digest, extract, files, Setup.exe), registry after, shell entries
//     |   "install" once per component ....................-> error
//     |
//   complete  [kFinished]  notify "complete"; Run returns 0
//
//   error     [kFinished]  InstallError: state report, product key removed,
//             notify "error"; Run returns error_code
//   cancel    install_cancelled set (Exit -> Stop): the running download
//             ends, Run returns at the next stage boundary; nothing but
//             "start" is notified any more, partial files stay for resuming
//
// Managed deployment: with --bundle the component list and the packages
// come from an offline bundle (bundle.h), with --make-bundle the download
// stage ends by writing one; the install stage keeps an install journal
// (install_journal.h); the run record (run_record.h) collects what the
// result and progress files report.
//
// Run runs on one thread. Stop, Pause and Resume may come from other
// threads (the control message, a window) while Run waits for a download;
// progress arrives on the downloader's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/stores/oem_table.h"
#include "impl/install_impl.h"

namespace devar {
class Devar;
}

namespace impl {

class Install : public InstallImpl {
 public:
  enum Stage : int32_t { kNotStarted = 0, kDownloadStage = 1, kInstallStage = 2, kFinished = 3 };

  explicit Install(std::weak_ptr<IInstallNotify> notify);
  ~Install() override;

  int32_t Run() override;
  void Stop() override;
  int32_t Pause() override;
  int32_t Resume() override;
  int32_t InstallError(int32_t code, std::string_view message) override;
  void OnDownloadProgress(double percent, uint64_t size, int32_t type) override;
  void OnInstallProgress(int64_t index, int32_t type) override;

  int32_t stage() const { return stage_; }

 private:
  int32_t DownloadStage();
  int32_t InstallStage();
  bool RequestCompInfo();
  // The component list from an offline bundle instead of the update service.
  std::optional<data::ClientUpdateInfo> BundleAnswer();
  bool Download();
  bool DoDownload(const std::string& file, const data::Component& component);
  // A package out of an offline bundle instead of a download.
  bool CopyFromBundle(const std::string& file, const data::Component& component);
  // The downloader's trace lines counted into the run record (retries,
  // resumed bytes).
  void OnDownloaderLine(const std::string& line);
  // Status to the requesting product and the install-state store.
  void ReportInstallState(std::string_view status, double percent = 0, std::string_view completed = {},
                          std::string_view total = {});

  std::atomic<int32_t> stage_{kNotStarted};
  uint64_t total_size_ = 0;
  std::atomic<uint64_t> downloaded_size_{0};
  bool used_cached_list_ = false;
  oem::OemTable oem_table_;
  // The answer the component list came from (written into a bundle).
  std::optional<data::ClientUpdateInfo> update_info_;
  // Bytes the running download took over from an earlier run.
  std::atomic<uint64_t> resumed_bytes_{0};

  // Guards devar_ between a download start on the run thread and Stop,
  // Pause and Resume from other threads.
  std::mutex devar_mu_;
  std::unique_ptr<devar::Devar> devar_;
};

}  // namespace impl
