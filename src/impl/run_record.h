// What a managed deployment reads about a run besides its exit code: the
// stage the driver reached, per component its size, digest check, times and
// downloader result, and the download totals. The driver and the
// downloader's callbacks add to it; the result file (result_file.h) and the
// progress file read copies.
//
// Thread contract: one process-wide instance (Record()); every member may be
// called from any thread; all state sits under one mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace impl {

struct ComponentRecord {
  std::string name;
  std::string version;
  int32_t type = 0;
  uint64_t bytes = 0;
  // "downloaded", "already_present" (right digest found on disk),
  // "bundle" (copied from an offline bundle), "fallback" (the plain
  // download after the segmented one failed); empty before the download.
  std::string source;
  bool digest_checked = false;  // the package's digest was compared and matched
  std::optional<double> download_seconds;
  std::optional<double> install_seconds;
  std::optional<int32_t> downloader_result;  // devar::Result of its segmented download
};

struct DownloadTotals {
  uint64_t bytes = 0;             // received over the network in this run
  double seconds = 0;             // spent in downloads
  int32_t connections = 0;        // parallel connections per download
  int64_t retries = 0;            // slices the downloader started again
  uint64_t resumed_bytes = 0;     // taken over from an earlier run's partial files
};

struct RunSnapshot {
  // "not_started", "download", "install", "finished".
  std::string stage = "not_started";
  std::vector<ComponentRecord> components;
  DownloadTotals download;
  // The driver ended on a failure that a cancel caused (the run was marked
  // cancelled before the driver gave up). Front ends also mark a run
  // cancelled when they close after a failure, so the mark alone does not
  // tell.
  bool ended_by_cancel = false;
};

class RunRecord {
 public:
  void SetStage(std::string stage);
  // The component list of the run (replaces an earlier one, keeping what
  // was recorded for components of the same name).
  void SetComponents(std::vector<ComponentRecord> components);
  void SetSource(const std::string& name, std::string source);
  void SetDigestChecked(const std::string& name, bool checked);
  void AddDownloadSeconds(const std::string& name, double seconds);
  void SetInstallSeconds(const std::string& name, double seconds);
  void SetDownloaderResult(const std::string& name, int32_t result);
  void AddReceivedBytes(uint64_t bytes);
  void SetConnections(int32_t connections);
  void AddRetry();
  void AddResumedBytes(uint64_t bytes);
  void SetEndedByCancel(bool cancelled);

  RunSnapshot Snapshot() const;

 private:
  ComponentRecord* Find(const std::string& name);

  mutable std::mutex mu_;  // guards snapshot_
  RunSnapshot snapshot_;
};

// The single instance.
RunRecord& Record();

}  // namespace impl
