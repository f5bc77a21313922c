#include "devar/entry_handler.h"

#include <algorithm>
#include <chrono>

#include "base/ascii.h"
#include "devar/connection_budget.h"
#include "devar/diagnostics.h"
#include "devar/file_digest.h"

namespace devar {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The smallest part a split leaves to either slice: what the giving transfer
// receives in half a second, and never under 64 KiB. Below that a new request
// costs more than waiting for the running one.
constexpr double kMinSplitSeconds = 0.5;
constexpr int64_t kMinSplitBytes = 64 << 10;

struct ScopedCurl {
  CURL* curl = curl_easy_init();
  ~ScopedCurl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

}  // namespace

EntryHandler::EntryHandler(DownloadOptions* options, RunFlags* flags)
    : options_(options), flags_(flags), future_(promise_.get_future().share()) {}

EntryHandler::~EntryHandler() {
  if (thread_.joinable()) thread_.join();
}

std::shared_future<Result> EntryHandler::Begin() {
  thread_ = std::thread([this] {
    Result result = Run();
    if (result != Result::SUCCESSED && flags_->stop_requested.load()) result = Result::CANCELED;
    if (result == Result::SUCCESSED) Emit(*options_, "All success!\n");
    flags_->state = DownloadState::STOPPED;
    options_->stop_event.Set();  // the reporters end
    progress_handler_.reset();
    speed_handler_.reset();
    if (slice_manager_) slice_manager_->Release();
    slice_manager_.reset();
    lock_.Release();
    // The callback may start the next download, which replaces the options'
    // callback: the one running here is a copy of its own.
    if (const ResultCallback callback = options_->result_callback) callback(result);
    promise_.set_value(result);
  });
  return future_;
}

Result EntryHandler::Run() {
  const DownloadOptions& o = *options_;
  Emit(o, "URL: %s.\n", o.url.c_str());
  Emit(o, "Thread number: %d.\n", o.thread_number);
  Emit(o, "Disk Cache Size: %ld.\n", static_cast<long>(o.disk_cache_size));
  Emit(o, "Target file path: %s.\n", o.target_path.c_str());
  // Before any of the target's files is looked at: a second downloader
  // would plan, write and rename beside this one.
  switch (lock_.Acquire(o.target_path)) {
    case TargetLock::State::kHeld:
      break;
    case TargetLock::State::kHeldElsewhere:
      Emit(o, "Target file is being downloaded by another downloader.\n");
      return Result::ALREADY_DOWNLOADING;
    case TargetLock::State::kUnavailable:
      Emit(o, "Target file lock unavailable, going on without it.\n");
      break;
  }
  Emit(o, "Fetching file size...\n");

  FileInfo info;
  bool probed = false;
  {
    ScopedCurl probe;
    if (probe.curl) probed = FetchFileInfo(probe.curl, &info);
  }
  if (!probed) {
    Emit(o, "Fetch file size failed.\n");
    return Result::FETCH_FILE_INFO_FAILED;
  }
  Emit(o, "File size: %lld.\n", static_cast<long long>(info.content_length));
  if (info.content_length == 0) {
    long error = 0;
    return CreatePreSizedFile(o.target_path, 0, &error) ? Result::SUCCESSED : Result::CREATE_TARGET_FILE_FAILED;
  }
  Emit(o, "Content MD5: %s.\n", info.content_md5.c_str());
  Emit(o, "Redirect URL: %s.\n", info.redirect_url.c_str());

  slice_manager_ = std::make_shared<SliceManager>(options_, info.redirect_url);
  const Result loaded = slice_manager_->LoadIndex(info.content_length, info.content_md5);
  // Stopped while its bytes were being checked: the index stays for the next run.
  if (loaded == Result::CANCELED) return loaded;
  if (loaded != Result::SUCCESSED) {
    slice_manager_->SetFileInfo(info.content_length, info.content_md5);
    const Result planned = slice_manager_->PlanSlices(info.accept_ranges);
    if (planned != Result::SUCCESSED) return planned;
  } else {
    Emit(o, "Resumed bytes: %lld.\n", static_cast<long long>(slice_manager_->TotalDownloaded()));
  }
  has_slices_ = !slice_manager_->slices().empty();
  if (slice_manager_->file_size() >= 0 && slice_manager_->TotalDownloaded() == slice_manager_->file_size()) {
    Emit(o, "All of slices have been downloaded.\n");
    // Verified like any completed download: an earlier run may have ended on
    // a digest mismatch over these very bytes.
    return Finish();
  }
  return RunTransfers();
}

// A busy server's refusal of the probe (429, 503) is no failed attempt: the
// probe waits as the server says (within busy_wait_max_seconds; without a
// Retry-After 1 s doubled per refusal in a row) and asks again, until the
// server has refused it for busy_give_up_seconds; from then on a refusal
// counts as a failed attempt like any other. A stop ends a wait at once.
bool EntryHandler::FetchFileInfo(CURL* curl, FileInfo* info) {
  const DownloadOptions& o = *options_;
  const int32_t retries = std::max(o.fetch_file_info_retry_times, 0);
  int32_t failures = 0;
  int32_t refusals = 0;
  int64_t first_refusal_ms = -1;
  while (!flags_->stop_requested.load()) {
    const ProbeAnswer answer = ProbeFileInfo(curl, o, flags_->stop_requested, info);
    if (answer.kind == ProbeAnswer::Kind::kFile) return true;
    if (flags_->stop_requested.load()) break;
    if (answer.kind == ProbeAnswer::Kind::kBusy) {
      const int64_t now = NowMs();
      if (first_refusal_ms < 0) first_refusal_ms = now;
      if (now - first_refusal_ms < int64_t{o.busy_give_up_seconds} * 1000) {
        const int64_t wait = RefusalWaitMs(answer.retry_after_seconds, ++refusals, o.busy_wait_max_seconds);
        Emit(o, "Fetching file size refused by a busy server (%ld), retrying in %lld ms.\n", answer.status,
             static_cast<long long>(wait));
        if (options_->stop_event.WaitFor(std::chrono::milliseconds(wait))) break;
        continue;
      }
      Emit(o, "Fetching file size refused by a busy server (%ld) for %lld s.\n", answer.status,
           static_cast<long long>((now - first_refusal_ms) / 1000));
    }
    refusals = 0;
    if (++failures > retries) break;
    Emit(o, "Fetching file size failed, retry...\n");
  }
  return false;
}

Result EntryHandler::RunTransfers() {
  const DownloadOptions& o = *options_;
  const auto& slices = slice_manager_->slices();
  multi_ = curl_multi_init();
  if (!multi_) {
    Emit(o, "curl_multi_init failed.\n");
    return Result::INIT_CURL_MULTI_FAILED;
  }
  struct MultiGuard {
    CURLM*& multi;
    const std::vector<std::shared_ptr<Slice>>& slices;
    ~MultiGuard() {
      for (const auto& s : slices) {
        if (s->easy()) curl_multi_remove_handle(multi, s->easy());
      }
      curl_multi_cleanup(multi);
      multi = nullptr;
    }
  } guard{multi_, slices};

  int64_t waiting = 0;
  for (const auto& s : slices) {
    if (s->status() == SliceStatus::NOT_STARTED) ++waiting;
  }
  const int64_t share = std::min<int64_t>(waiting, o.thread_number);
  const int64_t cache = share > 0 ? o.disk_cache_size / share : o.disk_cache_size;
  const int64_t speed = o.max_speed == -1 ? -1 : (share > 0 ? o.max_speed / share : o.max_speed);
  Emit(o, "Disk cache per slice: %lld.\n", static_cast<long long>(cache));
  Emit(o, "Max speed per slice: %lld.\n", static_cast<long long>(speed));

  // A slice a busy server refused waits (NOT_STARTED) until its time comes.
  auto first_with = [&slices](SliceStatus status) -> Slice* {
    const int64_t now = NowMs();
    for (const auto& s : slices) {
      if (s->status() == status && (status != SliceStatus::NOT_STARTED || s->not_before_ms() <= now)) return s.get();
    }
    return nullptr;
  };
  auto any_waiting = [&slices] {
    return std::any_of(slices.begin(), slices.end(), [](const auto& s) { return s->status() == SliceStatus::NOT_STARTED; });
  };
  ConnectionBudget budget(o.thread_number);
  bool refused_any = false;
  int64_t last_accepted = NowMs();
  int started = 0;
  for (int32_t i = 0; i < o.thread_number; ++i) {
    Slice* slice = first_with(SliceStatus::NOT_STARTED);
    if (!slice) break;
    slice->set_status(SliceStatus::SELECTED);
    const Result r = slice->Start(multi_, cache, speed);
    if (r != Result::SUCCESSED) {
      Emit(o, "Slice<%d> start downloading failed: %s.\n", slice->index(), ResultName(r));
      return r;
    }
    Emit(o, "Slice<%d> start downloading.\n", slice->index());
    ++started;
  }
  if (started == 0) {
    Emit(o, "No available slice.\n");
    return Result::UNKNOWN_ERROR;
  }
  if (o.progress_callback) progress_handler_ = std::make_unique<ProgressHandler>(options_, slice_manager_);
  if (o.speed_callback) {
    speed_handler_ = std::make_unique<SpeedHandler>(options_, slice_manager_, slice_manager_->TotalDownloaded());
  }

  long timeout = -1;
  curl_multi_timeout(multi_, &timeout);
  const int wait_ms = timeout < 1 ? 100 : timeout < 2000 ? static_cast<int>(timeout) : 1000;
  int running = 0;
  curl_multi_perform(multi_, &running);
  Emit(o, "Start downloading.\n");
  int64_t last_save = NowMs();

  do {
    while (flags_->pause_requested.load() && !options_->stop_event.WaitFor(std::chrono::milliseconds(50))) {
    }
    if (options_->stop_event.IsSet()) break;
    if (NowMs() - last_save >= o.index_save_interval_ms) {
      SaveProgress();
      last_save = NowMs();
    }
    // Waits on libcurl's sockets (and no longer than its own timers ask);
    // with nothing running only finished transfers are left to collect.
    if (running > 0) {
      const CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
      if (mc != CURLM_OK) {
        Emit(o, "curl_multi_poll failed, code: %ld(%s).\n", static_cast<long>(mc), curl_multi_strerror(mc));
        break;
      }
    } else if (!first_with(SliceStatus::NOT_STARTED) && any_waiting()) {
      // Every remaining slice waits for a busy server.
      options_->stop_event.WaitFor(std::chrono::milliseconds(50));
    }
    curl_multi_perform(multi_, &running);
    if (refused_any) {
      for (const auto& s : slices) {
        if (s->easy() && s->TakeAcceptance()) {
          last_accepted = NowMs();
          if (budget.OnAccepted(s->started_ms(), last_accepted)) {
            Emit(o, "The server accepts again; connections: %d.\n", budget.allowed());
          }
        }
      }
    }
    if (running >= o.thread_number) continue;

    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Slice* slice = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&slice));
      if (!slice) continue;
      const CURLcode code = msg->data.result;
      // A slice that gave part of its range away ends its transfer on purpose
      // (as a write error) once its own bytes are in.
      const bool cut_done = slice->reached_cut() && slice->remaining() == 0;
      long status = 0;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
      const bool busy = code == CURLE_HTTP_RETURNED_ERROR && (status == 429 || status == 503);
      // A busy server's refusal is no failure of the slice: it waits as told
      // while the download goes on with one connection fewer. Only a server
      // that has taken none of this download's requests for a long time, with
      // nothing else running, counts it as one. The others are the transfers
      // still in flight, also those that ended in this same pass and are not
      // read yet: one wave of refusals brings the connections down to those
      // the server took, not below.
      const auto others = static_cast<int32_t>(
          std::count_if(slices.begin(), slices.end(), [&](const auto& s) { return s->easy() && s.get() != slice; }));
      if (busy && (others > 0 || NowMs() - last_accepted < int64_t{o.busy_give_up_seconds} * 1000)) {
        curl_off_t retry_after = -1;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_RETRY_AFTER, &retry_after);
        const int64_t wait =
            RefusalWaitMs(retry_after, slice->refusals_in_a_row() + 1, o.busy_wait_max_seconds);
        refused_any = true;
        budget.OnRefused(others, NowMs(), wait);
        slice->WaitAfterRefusal(NowMs() + wait);
        Emit(o, "Slice<%d> refused by a busy server (%ld), retrying in %lld ms; connections: %d.\n", slice->index(),
             status, static_cast<long long>(wait), budget.allowed());
      } else if (code != CURLE_OK && !cut_done) {
        Emit(o, "Slice<%d> download failed %ld(%s).\n", slice->index(), static_cast<long>(code),
             curl_easy_strerror(code));
        // A timeout is the low-speed limit cutting a silent transfer (or
        // a connection never made).
        slice->MarkFailed(code == CURLE_OPERATION_TIMEDOUT);
      } else if (slice->end() < 0) {
        // An open transfer of a file of known size must deliver all of it;
        // a short one counts as a failure so that retries stay bounded.
        const int64_t size = slice_manager_->file_size();
        if (size >= 0 && slice->begin() + slice->downloaded() != size) {
          slice->MarkFailed(false);
        } else {
          slice->set_status(SliceStatus::ENDED_SIZE_UNKNOWN);
        }
      } else if (slice->downloaded() == slice->length()) {
        slice->set_status(SliceStatus::COMPLETED);
      } else {
        slice->MarkFailed(false);
      }
      slice->End(multi_);
    }

    // While a busy server holds the download to fewer connections, nothing
    // new starts until a seat is free.
    const bool seat = running < budget.allowed();
    Slice* next = seat ? first_with(SliceStatus::NOT_STARTED) : nullptr;
    bool split = false;
    if (seat && !next) {
      if (Slice* failed = first_with(SliceStatus::FAILED)) {
        if (failed->failed_times() < o.slice_max_failed_times) {
          Emit(o, "Re-download slice<%d>.\n", failed->index());
          next = failed;
        }
      } else if (first_with(SliceStatus::IN_TRANSFER)) {
        // Nothing left to start while transfers run: rather than leave this
        // connection idle for the tail of the download, take over part of
        // the largest remainder.
        next = slice_manager_->SplitLargestTransfer(o.thread_number, kMinSplitSeconds, kMinSplitBytes);
        split = next != nullptr;
      } else {
        if (Slice* ended = first_with(SliceStatus::ENDED_SIZE_UNKNOWN)) {
          const int64_t size = slice_manager_->file_size();
          if (size < 0 || slice_manager_->TotalDownloaded() == size) {
            ended->set_status(SliceStatus::COMPLETED);
          } else {
            Emit(o, "Re-download slice<%d>.\n", ended->index());
            next = ended;
          }
        }
      }
    }
    if (next) {
      next->set_status(SliceStatus::SELECTED);
      const int64_t divisor = running + 1;
      // The buffer never exceeds the first share, so that all buffers together
      // stay within disk_cache_size and one size serves every slice; a slice
      // made by a split, beyond the first share, takes one thread's share.
      const int64_t buffer = o.disk_cache_size / std::max({divisor, share, split ? int64_t{o.thread_number} : 0});
      const Result r = next->Start(multi_, buffer, o.max_speed == -1 ? -1 : o.max_speed / divisor);
      if (running == 0) {
        if (r == Result::SUCCESSED) {
          curl_multi_perform(multi_, &running);
          Emit(o, "Slice<%d> start downloading.\n", next->index());
        } else {
          Emit(o, "Slice<%d> start downloading failed: %s.\n", next->index(), ResultName(r));
          running = 1;
        }
      }
    }
    // A transfer can end inside the same perform call that began it; its
    // slice still holds its handle and must be collected before the end.
  } while (running > 0 || flags_->pause_requested.load() || any_waiting() ||
           std::any_of(slices.begin(), slices.end(), [](const auto& s) { return s->easy() != nullptr; }));

  Emit(o, "Downloading end.\n");
  return Finish();
}

// Buffers to the file, the file's data to the device, then the index: a
// crash after this point resumes from what the index records.
void EntryHandler::SaveProgress() {
  const int64_t start = NowMs();
  slice_manager_->FlushAll();
  if (auto file = slice_manager_->target_file()) file->Sync();
  slice_manager_->WriteIndex();
  Emit(*options_, "Progress saved in %lld ms.\n", static_cast<long long>(NowMs() - start));
}

Result EntryHandler::CompletionCheck(bool with_digest) {
  const DownloadOptions& o = *options_;
  const int64_t size = slice_manager_->file_size();
  Result result = Result::NOT_CLEARLY_RESULT;
  if (size >= 0) {
    const int64_t total = slice_manager_->TotalDownloaded();
    if (total != size) {
      Emit(o, "Slices total size(%lld) not qualified(%lld).\n", static_cast<long long>(total),
           static_cast<long long>(size));
      return Result::SLICE_DOWNLOAD_FAILED;
    }
    result = Result::SUCCESSED;
  }
  if (!with_digest) return result;
  if (!(o.hash_verify_policy == 0 || (o.hash_verify_policy == 1 && size < 0))) return result;
  auto file = slice_manager_->target_file();
  if (!file) return Result::CALCULATE_HASH_FAILED;
  std::string hex;
  if (!o.hash_value.empty()) {
    Emit(o, "Start calculate temp file hash.\n");
    const Result r = FileDigest(*file, o.hash_type, options_->stop_event, &hex);
    if (r == Result::CANCELED) return r;
    if (r != Result::SUCCESSED) {
      Emit(o, "Calculate temp file hash failed.\n");
      return Result::CALCULATE_HASH_FAILED;
    }
    Emit(o, "Temp file hash: %s.\n", hex.c_str());
    if (base::EqualsIgnoreCase(hex, o.hash_value)) {
      Emit(o, "Hash check passed.\n");
      return Result::SUCCESSED;
    }
    Emit(o, "Hash check not pass.\n");
    return Result::HASH_VERIFY_NOT_PASS;
  }
  if (o.use_content_md5 && !slice_manager_->content_md5().empty()) {
    Emit(o, "Start calculate temp file md5.\n");
    const Result r = FileDigest(*file, 0, options_->stop_event, &hex);
    if (r == Result::CANCELED) return r;
    if (r != Result::SUCCESSED) {
      Emit(o, "Calculate temp file md5 failed.\n");
      return Result::CALCULATE_HASH_FAILED;
    }
    Emit(o, "Temp file md5: %s.\n", hex.c_str());
    if (base::EqualsIgnoreCase(hex, slice_manager_->content_md5())) {
      Emit(o, "Hash check passed.\n");
      return Result::SUCCESSED;
    }
    Emit(o, "Hash check not pass.\n");
    return Result::HASH_VERIFY_NOT_PASS;
  }
  return result;
}

Result EntryHandler::Finish() {
  const DownloadOptions& o = *options_;
  Emit(o, "Start flushing cache to disk.\n");
  Result stop_failure = Result::SUCCESSED;
  for (const auto& slice : slice_manager_->slices()) {
    const Result r = slice->End(multi_);
    if (r != Result::SUCCESSED) stop_failure = r;
  }
  auto file = slice_manager_->target_file();
  if (file) file->Sync();
  if (!slice_manager_->WriteIndex()) Emit(o, "Flush index file failed.\n");
  if (stop_failure != Result::SUCCESSED) return stop_failure;
  const Result checked = CompletionCheck(true);
  if (checked != Result::SUCCESSED) return checked;
  if (!file || !file->Rename(o.target_path)) {
    Emit(o, "Rename file failed, GLE: %u, %s => %s.\n", file ? static_cast<unsigned>(file->last_error()) : 0u,
         slice_manager_->tmp_path().c_str(), o.target_path.c_str());
    return Result::RENAME_TMP_FILE_FAILED;
  }
  if (!slice_manager_->DeleteIndex()) Emit(o, "Remove index file failed.\n");
  Emit(o, "Flush cache to disk successful.\n");
  return Result::SUCCESSED;
}

}  // namespace devar
