// One byte range of a download and its transfer: a libcurl easy handle on
// the engine's multi handle, a memory buffer in front of the temporary file,
// and the counts of bytes written and buffered (read by the reporters
// without locks). Everything but the counters is used on the engine thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "devar/chunk_digests.h"
#include "devar/result.h"
#include "devar/target_file.h"
#include "platform/file.h"

namespace devar {

enum class SliceStatus : int32_t {
  NOT_STARTED = 0,
  SELECTED = 1,
  IN_TRANSFER = 2,
  FAILED = 3,
  COMPLETED = 4,
  ENDED_SIZE_UNKNOWN = 5,
};

class SliceHost;

class Slice {
 public:
  // Starts COMPLETED when the end is known and written covers the range.
  Slice(int32_t index, int64_t begin, int64_t end, int64_t written, std::weak_ptr<SliceHost> manager);
  ~Slice();
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;

  // Creates the transfer of the missing bytes and adds it to multi.
  Result Start(CURLM* multi, int64_t buffer_size, int64_t max_speed);
  // Ends the transfer (detached from multi when given); keeps or forgets the
  // partial progress by keep_partial_policy and releases the buffer.
  Result End(CURLM* multi);
  // Writes the buffered bytes to the temporary file; false on a short write.
  bool Flush();
  // The bytes in the temporary file and the digests of their chunks, read
  // together for the index.
  struct Persisted {
    int64_t written = 0;
    std::vector<uint64_t> chunks;
  };
  Persisted persisted();
  // Takes over the digests of the bytes a resumed slice already has.
  void RestoreDigests(ChunkDigests digests);

  int32_t index() const { return index_; }
  int64_t begin() const { return begin_; }
  int64_t end() const { return end_; }
  // Range length; -1 for an open end.
  int64_t length() const { return end_ < 0 ? -1 : end_ - begin_ + 1; }
  int64_t written() const { return written_.load(); }
  int64_t buffered() const { return buffered_.load(); }
  int64_t downloaded() const { return written_.load() + buffered_.load(); }
  SliceStatus status() const { return status_; }
  void set_status(SliceStatus status) { status_ = status; }
  int32_t failed_times() const { return failed_times_; }
  // Marks the slice FAILED after its transfer ended short. A transfer that
  // brought bytes beyond the furthest point any earlier transfer of this
  // slice reached made progress and is not counted against the retries:
  // a flaky server slows the slice down, only one that never moves it on
  // fails it. A transfer cut because the server went silent counts
  // whatever it brought before, so that a server that stalls every
  // connection after a few bytes ends the download instead of holding it.
  void MarkFailed(bool stalled);
  CURL* easy() const { return curl_; }

  // Bytes of the range not yet received; -1 for an open end.
  int64_t remaining() const { return end_ < 0 ? -1 : end_ - begin_ + 1 - downloaded(); }
  // Average receive rate of the running transfer in bytes per second (0
  // without a transfer).
  int64_t speed() const;
  // True while the transfer runs on a server that answered the range with a
  // partial response, so that a later part of the range can go to another
  // transfer.
  bool CanGiveAway() const { return status_ == SliceStatus::IN_TRANSFER && end_ >= 0 && ranged_answer_; }
  // Gives the last bytes of the range away (fewer than remaining()): the
  // range ends before them, and the running transfer is ended as soon as it
  // reaches that point. Returns the first byte given away.
  int64_t GiveAway(int64_t bytes);
  // True when the transfer was ended on purpose at a cut end.
  bool reached_cut() const { return reached_cut_; }

  // A busy server refused the transfer (429 or 503): the slice goes back to
  // NOT_STARTED, keeps its bytes and failure count, and is not started again
  // before not_before_ms (steady clock).
  void WaitAfterRefusal(int64_t not_before_ms);
  int64_t not_before_ms() const { return not_before_ms_; }
  // Refusals since the server last accepted a transfer of this slice.
  int32_t refusals_in_a_row() const { return refusals_in_a_row_; }
  // True once per transfer, when its answer has brought its first bytes:
  // the server took the request. started_ms() is when it was started.
  bool TakeAcceptance();
  int64_t started_ms() const { return started_ms_; }

 private:
  static size_t WriteBody(char* data, size_t size, size_t count, void* self);
  static size_t ReadHeader(char* data, size_t size, size_t count, void* self);
  size_t OnData(const char* data, size_t size);
  bool Store(const char* data, size_t size, const std::shared_ptr<SliceHost>& manager);
  bool ResponseFitsRange();
  bool FlushLocked();
  // Writes at the end of the slice's bytes in the file, counts and digests
  // what was written; the count written.
  int64_t WriteOn(const std::shared_ptr<TargetFile>& file, const char* data, size_t size);
  void ReleaseBuffer();

  const int32_t index_;
  const int64_t begin_;
  int64_t end_;  // moves down only when the slice gives the rest of its range away
  std::atomic<int64_t> written_;
  CURL* curl_ = nullptr;
  curl_slist* header_chunk_ = nullptr;
  int64_t capacity_ = 0;
  std::atomic<int64_t> buffered_{0};
  platform::PageBuffer buffer_;  // from the manager's pool; capacity_ bytes used
  SliceStatus status_ = SliceStatus::NOT_STARTED;
  int32_t failed_times_ = 0;
  // Furthest count of bytes from begin_ that a transfer of this slice has
  // reached (progress forgotten by End included), and its value when the
  // current transfer started (engine thread only).
  int64_t reached_ = 0;
  int64_t reached_at_start_ = 0;
  std::weak_ptr<SliceHost> manager_;
  ChunkDigests digests_;  // of the written_ bytes
  std::mutex mu_;  // guards buffer_, digests_, and the updates of written_ and buffered_

  // Checks of the response of the current transfer (engine thread only).
  bool response_checked_ = false;
  bool ranged_answer_ = false;  // a partial response for the range asked for
  bool reached_cut_ = false;
  bool accepted_ = false;        // the answer brought body bytes
  bool acceptance_taken_ = false;
  int64_t started_ms_ = 0;
  int64_t not_before_ms_ = 0;
  int32_t refusals_in_a_row_ = 0;
  int64_t range_start_ = -1;   // first byte asked for
  int64_t range_end_ = -1;     // last byte asked for (end_ may move below it)
  int64_t content_range_first_ = -1;
  int64_t content_range_total_ = -1;
};

}  // namespace devar
