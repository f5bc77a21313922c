// The slices of one download and its temporary file (target + ".temp"):
// planning the cut, the slice listing, totals, flushing the buffers, and the
// index file (target + ".dvindex") that lets a later run resume. Lives for
// one run; shared by the engine, its reporters and, weakly, its slices.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devar/download_options.h"
#include "devar/result.h"
#include "devar/slice.h"
#include "devar/slice_host.h"
#include "devar/target_file.h"
#include "platform/file.h"

namespace devar {

inline constexpr char kIndexSignature[] = "DEVAR:SEGMENT-FILE-INDEX(2.0)";
inline constexpr size_t kIndexSignatureLength = 29;

// A slice as an index records it, with the digests of its chunks when the
// index holds them.
struct ResumedSlice {
  int32_t index;
  int64_t begin;
  int64_t end;
  int64_t written;
  std::optional<std::vector<uint64_t>> chunks;
};

class SliceManager : public SliceHost, public std::enable_shared_from_this<SliceManager> {
 public:
  SliceManager(DownloadOptions* options, std::string redirect_url);

  // Creates the pre-sized temporary file and cuts the file into slices.
  Result PlanSlices(bool accept_ranges);
  // Takes over the recorded slices when the index still describes this
  // download (the probe's length and MD5 given); otherwise the reason.
  Result LoadIndex(int64_t content_length, const std::string& content_md5);
  bool WriteIndex();
  // Removes the index file; false when it could not be removed.
  bool DeleteIndex();

  // For a connection with nothing left to fetch: the running transfer with
  // the most bytes still to come gives the end of them to a new slice
  // (appended, NOT_STARTED). The new slice gets a fair share of what all
  // transfers still have to fetch, spread over `seats` connections, but no
  // more than half and no less than a part: what the giver receives in
  // min_seconds at its current rate, and at least min_bytes. Nothing is split
  // when the largest remainder is under two parts. Returns the new slice, or
  // null.
  Slice* SplitLargestTransfer(int32_t seats, double min_seconds, int64_t min_bytes);

  bool FlushAll();
  // Written plus buffered bytes of every slice.
  int64_t TotalDownloaded() const;
  std::string Listing() const;
  // Empties the slice list and closes the temporary file.
  void Release();

  // Slice buffers: a finished transfer's buffer serves the next slice, so a
  // download touches only about disk_cache_size bytes of buffer memory.
  platform::PageBuffer TakeBuffer(int64_t size) override;
  void ReturnBuffer(platform::PageBuffer buffer) override;

  void SetFileInfo(int64_t file_size, std::string content_md5);
  int64_t file_size() const override { return file_size_; }
  const std::string& content_md5() const { return content_md5_; }
  const std::string& redirect_url() const override { return redirect_url_; }
  const std::string& index_path() const { return index_path_; }
  std::string tmp_path() const { return options_->target_path + kTempSuffix; }
  DownloadOptions* options() const override { return options_; }
  std::shared_ptr<TargetFile> target_file() const override;
  // The slice list; changed only on the engine thread.
  const std::vector<std::shared_ptr<Slice>>& slices() const { return slices_; }

 private:
  void AddSlice(int32_t index, int64_t begin, int64_t end, int64_t written);
  // Reads the bytes the resumed slices claim, checks each chunk against its
  // recorded digest and takes the slices over, each damaged chunk cut out to
  // be fetched again alone. CANCELED when a stop comes first.
  Result TakeOverCheckedSlices(TargetFile& file, const std::vector<ResumedSlice>& resumed);

  std::string redirect_url_;
  int64_t file_size_ = -1;
  std::string content_md5_;
  std::string index_path_;
  mutable std::mutex mu_;  // guards the slice list and target_file_ pointer against the reporters
  std::vector<std::shared_ptr<Slice>> slices_;
  std::shared_ptr<TargetFile> target_file_;
  DownloadOptions* options_;
  std::mutex pool_mu_;  // guards pool_
  std::vector<platform::PageBuffer> pool_;
};

}  // namespace devar
