#include "devar/slice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "common/tls_trust.h"
#include "devar/content_range.h"
#include "devar/diagnostics.h"
#include "devar/slice_host.h"

namespace devar {
namespace {

// Bytes libcurl reads from the socket at most per call (its largest buffer):
// fewer receive calls per megabyte. It hands them to the writer in pieces of
// at most 16 KiB whatever this size, so the slice's buffer gathers them into
// large file writes.
constexpr long kCurlReceiveBufferSize = 512 * 1024;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Slice::Slice(int32_t index, int64_t begin, int64_t end, int64_t written, std::weak_ptr<SliceHost> manager)
    : index_(index), begin_(begin), end_(end), written_(written), manager_(std::move(manager)) {
  if (end_ >= 0 && end_ - begin_ + 1 == written) status_ = SliceStatus::COMPLETED;
}

Slice::~Slice() { End(nullptr); }

void Slice::ReleaseBuffer() {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto manager = manager_.lock()) {
    manager->ReturnBuffer(std::move(buffer_));
  } else {
    buffer_ = platform::PageBuffer();
  }
  capacity_ = 0;
  buffered_ = 0;
}

Result Slice::Start(CURLM* multi, int64_t buffer_size, int64_t max_speed) {
  auto manager = manager_.lock();
  if (!manager || !manager->options()) return Result::UNKNOWN_ERROR;
  const DownloadOptions& options = *manager->options();
  status_ = SliceStatus::IN_TRANSFER;
  {
    std::lock_guard<std::mutex> lock(mu_);
    capacity_ = buffer_size > 0 ? buffer_size : 0;
    if (capacity_ > 0) {
      buffer_ = manager->TakeBuffer(capacity_);
      if (!buffer_.data()) capacity_ = 0;
    }
    buffered_ = 0;
  }
  curl_ = curl_easy_init();
  if (!curl_) {
    Emit(options, "curl_easy_init failed.\n");
    ReleaseBuffer();
    return Result::INIT_CURL_FAILED;
  }
  reached_ = std::max(reached_, written_.load());
  reached_at_start_ = reached_;
  response_checked_ = false;
  ranged_answer_ = false;
  reached_cut_ = false;
  accepted_ = false;
  acceptance_taken_ = false;
  started_ms_ = SteadyMs();
  range_start_ = begin_ + written_.load();
  range_end_ = end_;
  content_range_first_ = -1;
  content_range_total_ = -1;

  CURLcode rc;
  if ((rc = curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L) failed, return: %ld.\n", static_cast<long>(rc));
  }
  const std::string& url = manager->redirect_url().empty() ? options.url : manager->redirect_url();
  if ((rc = curl_easy_setopt(curl_, CURLOPT_URL, url.c_str())) != CURLE_OK) {
    Emit(options,
         "curl_easy_setopt(curl_, CURLOPT_URL, (redirect_url.length() > 0 ? redirect_url.c_str() : url.c_str())) "
         "failed, return: %ld.\n",
         static_cast<long>(rc));
  }
  if (!options.proxy.empty() && (rc = curl_easy_setopt(curl_, CURLOPT_PROXY, options.proxy.c_str())) != CURLE_OK) {
    Emit(options,
         "curl_easy_setopt(curl_, CURLOPT_PROXY, slice_manager_->options()->proxy.c_str()) failed, return: %ld.\n",
         static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L) failed, return: %ld.\n", static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L) failed, return: %ld.\n",
         static_cast<long>(rc));
  }
  // The probe's connect limit holds for the slices too: without one a
  // server that never completes the handshake holds the slice for minutes.
  if ((rc = curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.network_conn_timeout))) !=
      CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, network_conn_timeout) failed, return: %ld.\n",
         static_cast<long>(rc));
  }
  // Certificates are always verified (peer and host name), with the extra CA
  // file of the options when one is set.
  if ((rc = static_cast<CURLcode>(common::ConfigureCurlTrust(curl_, options.ca_file))) != CURLE_OK) {
    Emit(options, "TLS verification settings failed, return: %ld.\n", static_cast<long>(rc));
  }
  // After the trust settings, which allow both schemes.
  if ((rc = static_cast<CURLcode>(common::LimitRedirects(curl_, url))) != CURLE_OK) {
    Emit(options, "Redirect limits failed, return: %ld.\n", static_cast<long>(rc));
  }
  if (options.min_speed == -1) {
    if ((rc = curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 0L)) != CURLE_OK) {
      Emit(options, "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 0L) failed, return: %ld.\n",
           static_cast<long>(rc));
    }
    if ((rc = curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, 0L)) != CURLE_OK) {
      Emit(options, "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, 0L) failed, return: %ld.\n",
           static_cast<long>(rc));
    }
  } else {
    if ((rc = curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.min_speed))) != CURLE_OK) {
      Emit(options,
           "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, slice_manager_->options()->min_speed) failed, return: "
           "%ld.\n",
           static_cast<long>(rc));
    }
    if ((rc = curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.min_speed_duration))) !=
        CURLE_OK) {
      Emit(options,
           "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, slice_manager_->options()->min_speed_duration) failed, "
           "return: %ld.\n",
           static_cast<long>(rc));
    }
  }
  if ((rc = curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 1L)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 1L) failed, return: %ld.\n", static_cast<long>(rc));
  }
  if (max_speed > 0 &&
      (rc = curl_easy_setopt(curl_, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(max_speed))) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl_, CURLOPT_MAX_RECV_SPEED_LARGE, (curl_off_t)max_speed) failed, return: %ld.\n",
         static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 0L)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 0L) failed, return: %ld.\n", static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Slice::WriteBody)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, __SliceWriteBodyCallback) failed, return: %ld.\n",
         static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this) failed, return: %ld.\n", static_cast<long>(rc));
  }
  if (!options.http_headers.empty()) {
    for (const auto& [name, value] : options.http_headers) {
      header_chunk_ = curl_slist_append(header_chunk_, (name + ": " + value).c_str());
    }
    if ((rc = curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, header_chunk_)) != CURLE_OK) {
      Emit(options, "curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, header_chunk_) failed, return: %ld.\n",
           static_cast<long>(rc));
    }
  }
  // Settings of our own: the response headers are checked against the range,
  // error statuses end the transfer instead of landing in the file, each slice
  // keeps its own HTTP/1.1 connection (no multiplexing onto one stream), and
  // libcurl hands over large blocks.
  curl_easy_setopt(curl_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Slice::ReadHeader);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl_, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, kCurlReceiveBufferSize);

  if (end_ < 0) {
    const int64_t from = begin_ + written_.load();
    rc = curl_easy_setopt(curl_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from));
    Emit(options, "Slice<%d>, Range: %lld-INFINITE.\n", index_, static_cast<long long>(from));
    if (rc != CURLE_OK) {
      Emit(options, "CURLOPT_RESUME_FROM_LARGE failed: %ld(%s).\n", static_cast<long>(rc), curl_easy_strerror(rc));
      curl_easy_cleanup(curl_);
      curl_ = nullptr;
      ReleaseBuffer();
      return Result::SET_CURL_OPTION_FAILED;
    }
  } else {
    char range[64];
    std::snprintf(range, sizeof range, "%lld-%lld", static_cast<long long>(begin_ + written_.load()),
                  static_cast<long long>(end_));
    rc = curl_easy_setopt(curl_, CURLOPT_RANGE, range);
    Emit(options, "Slice<%d>, Range: %s.\n", index_, range);
    if (rc != CURLE_OK) {
      Emit(options, "CURLOPT_RANGE failed: %ld(%s).\n", static_cast<long>(rc), curl_easy_strerror(rc));
      curl_easy_cleanup(curl_);
      curl_ = nullptr;
      ReleaseBuffer();
      status_ = SliceStatus::FAILED;
      return Result::SET_CURL_OPTION_FAILED;
    }
  }
  const CURLMcode mrc = curl_multi_add_handle(multi, curl_);
  if (mrc != CURLM_OK) {
    Emit(options, "curl_multi_add_handle failed: %ld(%s).\n", static_cast<long>(mrc), curl_multi_strerror(mrc));
    curl_easy_cleanup(curl_);
    curl_ = nullptr;
    ReleaseBuffer();
    return Result::ADD_CURL_HANDLE_FAILED;
  }
  return Result::SUCCESSED;
}

Result Slice::End(CURLM* multi) {
  if (curl_) {
    if (multi) {
      const CURLMcode mrc = curl_multi_remove_handle(multi, curl_);
      if (mrc != CURLM_OK) {
        if (auto manager = manager_.lock(); manager && manager->options()) {
          Emit(*manager->options(), "curl_multi_remove_handle failed: %ld(%s).\n", static_cast<long>(mrc),
               curl_multi_strerror(mrc));
        }
      }
    }
    curl_easy_cleanup(curl_);
    curl_ = nullptr;
  }
  if (header_chunk_) {
    curl_slist_free_all(header_chunk_);
    header_chunk_ = nullptr;
  }
  Result result = Result::SUCCESSED;
  auto manager = manager_.lock();
  const int32_t policy = manager && manager->options() ? manager->options()->keep_partial_policy : 0;
  reached_ = std::max(reached_, downloaded());
  // An open-ended transfer that ended cleanly holds the whole file: its bytes
  // are kept like those of a completed slice. So are the bytes a failed
  // transfer of a byte range received before it broke off: the answer was
  // checked against the range, and the retry asks only for the rest.
  const bool unfinished = status_ == SliceStatus::IN_TRANSFER || status_ == SliceStatus::FAILED;
  const bool kept_failure = status_ == SliceStatus::FAILED && end_ >= 0;
  if (unfinished && !kept_failure && (policy == 0 || (policy == 1 && status_ == SliceStatus::FAILED))) {
    // Forgotten: a later transfer overwrites these bytes.
    std::lock_guard<std::mutex> lock(mu_);
    written_ = 0;
    buffered_ = 0;
    digests_.Reset();
  } else if (!Flush()) {
    result = Result::FLUSH_TMP_FILE_FAILED;
  }
  ReleaseBuffer();
  return result;
}

void Slice::WaitAfterRefusal(int64_t not_before_ms) {
  status_ = SliceStatus::NOT_STARTED;
  not_before_ms_ = not_before_ms;
  ++refusals_in_a_row_;
}

bool Slice::TakeAcceptance() {
  if (!accepted_ || acceptance_taken_) return false;
  acceptance_taken_ = true;
  return true;
}

void Slice::MarkFailed(bool stalled) {
  status_ = SliceStatus::FAILED;
  if (stalled || downloaded() <= reached_at_start_) ++failed_times_;
}

bool Slice::Flush() {
  std::lock_guard<std::mutex> lock(mu_);
  return FlushLocked();
}

bool Slice::FlushLocked() {
  if (!buffer_.data()) return true;
  const int64_t pending = buffered_.load();
  if (pending < 1) return true;
  buffered_ = 0;
  auto manager = manager_.lock();
  auto file = manager ? manager->target_file() : nullptr;
  const int64_t done = file ? WriteOn(file, buffer_.data(), static_cast<size_t>(pending)) : 0;
  if (done < pending) {
    if (manager && manager->options()) {
      Emit(*manager->options(), "Slice[%d] flush to disk failed: %lld/%lld.\n", index_, static_cast<long long>(done),
           static_cast<long long>(pending));
    }
    return false;
  }
  return true;
}

size_t Slice::WriteBody(char* data, size_t size, size_t count, void* self) {
  return static_cast<Slice*>(self)->OnData(data, size * count);
}

size_t Slice::ReadHeader(char* data, size_t size, size_t count, void* self) {
  Slice* slice = static_cast<Slice*>(self);
  const size_t n = size * count;
  const RangeHeaderLine line = ReadRangeHeaderLine(std::string(data, n));
  if (line.kind == RangeHeaderLine::kStatusLine) {
    // A new response (after a redirect): forget what the previous one said.
    slice->content_range_first_ = -1;
    slice->content_range_total_ = -1;
  } else if (line.kind == RangeHeaderLine::kContentRange) {
    slice->content_range_first_ = line.first;
    slice->content_range_total_ = line.total;
  }
  return n;
}

// The body must be the bytes asked for: a partial answer starting where the
// range starts and, when the file size is known, of a file of that size. A
// server that ignores the range may answer 200 only when the range is the
// whole file.
bool Slice::ResponseFitsRange() {
  auto manager = manager_.lock();
  if (!manager) return false;
  const int64_t file_size = manager->file_size();
  long code = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
  if (content_range_total_ >= 0 && file_size >= 0 && content_range_total_ != file_size) return false;
  if (range_end_ < 0) return true;  // open end: libcurl itself refuses a resume the server ignored
  if (code == 206) {
    ranged_answer_ = content_range_first_ == range_start_;
    return ranged_answer_;
  }
  return code == 200 && range_start_ == 0 && file_size >= 0 && range_end_ == file_size - 1;
}

int64_t Slice::speed() const {
  curl_off_t rate = 0;
  if (!curl_ || curl_easy_getinfo(curl_, CURLINFO_SPEED_DOWNLOAD_T, &rate) != CURLE_OK) return 0;
  return static_cast<int64_t>(rate);
}

int64_t Slice::GiveAway(int64_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  end_ -= bytes;
  return end_ + 1;
}

size_t Slice::OnData(const char* data, size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  if (size == 0) return 0;
  auto manager = manager_.lock();
  if (!response_checked_) {
    if (!ResponseFitsRange()) {
      if (manager && manager->options()) Emit(*manager->options(), "Slice<%d> response does not fit its range.\n", index_);
      return 0;
    }
    response_checked_ = true;
    accepted_ = true;
    refusals_in_a_row_ = 0;
  }
  if (!manager) return 0;
  // Never past the slice's last byte (or the file's, for an open end).
  const int64_t file_size = manager->file_size();
  const int64_t last = end_ >= 0 ? end_ : (file_size >= 0 ? file_size - 1 : std::numeric_limits<int64_t>::max());
  const int64_t at = begin_ + written_.load() + buffered_.load();
  // Part of the range asked for was given to another slice: the server goes
  // on sending it, but it is not this slice's.
  const bool cut = end_ < range_end_;
  size_t take = size;
  if (at + static_cast<int64_t>(size) - 1 > last) {
    if (!cut) {
      Emit(*manager->options(), "Slice<%d> received more than its range.\n", index_);
      return 0;
    }
    take = static_cast<size_t>(std::max<int64_t>(last - at + 1, 0));
  }
  if (take > 0 && !Store(data, take, manager)) return 0;
  if (cut && begin_ + downloaded() == last + 1) {
    reached_cut_ = true;
    return 0;  // ends the transfer as soon as the slice's own bytes are in
  }
  return size;
}

// Appends a block to the buffer, writing the buffer (or the block itself when
// it is larger) to the temporary file when it does not fit; false on a short
// write.
bool Slice::Store(const char* data, size_t size, const std::shared_ptr<SliceHost>& manager) {
  auto file = manager->target_file();
  if (!file) return false;
  if (buffer_.data()) {
    const int64_t held = buffered_.load();
    if (capacity_ - held >= static_cast<int64_t>(size)) {
      std::memcpy(buffer_.data() + held, data, size);
      buffered_ = held + static_cast<int64_t>(size);
      return true;
    }
    buffered_ = 0;
    if (WriteOn(file, buffer_.data(), static_cast<size_t>(held)) < held) return false;
    if (static_cast<int64_t>(size) <= capacity_) {
      std::memcpy(buffer_.data(), data, size);
      buffered_ = static_cast<int64_t>(size);
      return true;
    }
    const int64_t direct = WriteOn(file, data, size);
    if (direct < static_cast<int64_t>(size)) {
      Emit(*manager->options(), "Warning: only write a part of buffer to file: %lld/%lld.\n",
           static_cast<long long>(direct), static_cast<long long>(size));
      return false;
    }
    return true;
  }
  return WriteOn(file, data, size) == static_cast<int64_t>(size);
}

int64_t Slice::WriteOn(const std::shared_ptr<TargetFile>& file, const char* data, size_t size) {
  const int64_t done = file->Write(begin_ + written_.load(), data, size);
  if (done > 0) digests_.Add(data, static_cast<size_t>(done));
  written_ += done;
  return done;
}

Slice::Persisted Slice::persisted() {
  std::lock_guard<std::mutex> lock(mu_);
  return {written_.load(), digests_.All()};
}

void Slice::RestoreDigests(ChunkDigests digests) {
  std::lock_guard<std::mutex> lock(mu_);
  digests_ = std::move(digests);
}

}  // namespace devar
