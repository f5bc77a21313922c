#include "devar/slice_manager.h"

#include <algorithm>
#include <string>

#include "devar/diagnostics.h"
#include "devar/slice_plan.h"

namespace devar {

SliceManager::SliceManager(DownloadOptions* options, std::string redirect_url)
    : redirect_url_(std::move(redirect_url)), index_path_(options->target_path + kIndexSuffix), options_(options) {}

void SliceManager::SetFileInfo(int64_t file_size, std::string content_md5) {
  file_size_ = file_size;
  content_md5_ = std::move(content_md5);
}

std::shared_ptr<TargetFile> SliceManager::target_file() const {
  std::lock_guard<std::mutex> lock(mu_);
  return target_file_;
}

void SliceManager::AddSlice(int32_t index, int64_t begin, int64_t end, int64_t written) {
  auto slice = std::make_shared<Slice>(index, begin, end, written, weak_from_this());
  std::lock_guard<std::mutex> lock(mu_);
  slices_.push_back(std::move(slice));
}

Result SliceManager::PlanSlices(bool accept_ranges) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    slices_.clear();
    target_file_ = std::make_shared<TargetFile>(tmp_path());
  }
  for (const SliceRange& r :
       PlanSliceRanges(file_size_, accept_ranges, options_->slice_policy, options_->slice_policy_value)) {
    AddSlice(r.index, r.begin, r.end, 0);
  }
  // An index left beside the target (by a run that ended between its rename
  // and the index's removal, or one that could not be resumed) counts bytes
  // of an earlier temporary file. Before this run creates or resizes the
  // file, an index that claims nothing takes its place on the device;
  // otherwise a run killed before its first save would leave the old counts
  // describing this file's zeros.
  if (!WriteIndex() && !DeleteIndex()) {
    Emit(*options_, "Replace index file failed.\n");
    return Result::UPDATE_INDEX_FILE_FAILED;
  }
  auto file = target_file();
  {
    std::lock_guard<std::recursive_mutex> file_lock(file->lock());
    long error = 0;
    bool ok = true;
    if (!file->IsOpen()) {
      ok = CreatePreSizedFile(file->path(), file_size_ > 0 ? file_size_ : 0, &error) && file->Open();
      if (!ok && error == 0) error = file->last_error();
    }
    if (!ok) {
      Emit(*options_, "Create target file failed, GLE: %d.\n", static_cast<int>(error));
      return Result::CREATE_TARGET_FILE_FAILED;
    }
  }
  Emit(*options_, "%s", Listing().c_str());
  return Result::SUCCESSED;
}

Slice* SliceManager::SplitLargestTransfer(int32_t seats, double min_seconds, int64_t min_bytes) {
  Slice* largest = nullptr;
  int32_t last_index = 0;
  int64_t to_come = 0;
  for (const auto& slice : slices_) {
    last_index = std::max(last_index, slice->index());
    if (slice->status() == SliceStatus::IN_TRANSFER && slice->end() >= 0) to_come += slice->remaining();
    if (slice->CanGiveAway() && (!largest || slice->remaining() > largest->remaining())) largest = slice.get();
  }
  if (!largest) return nullptr;
  const auto in_min_time = static_cast<int64_t>(static_cast<double>(largest->speed()) * min_seconds);
  const int64_t min_part = std::max(min_bytes, in_min_time);
  if (largest->remaining() < 2 * min_part) return nullptr;
  // Equal shares end together on connections of equal speed; the giver, whose
  // connection is already up to speed, keeps at least half.
  const int64_t fair = (to_come + std::max(seats, 1) - 1) / std::max(seats, 1);
  const int64_t end = largest->end();
  const int64_t begin = largest->GiveAway(std::clamp(fair, min_part, largest->remaining() / 2));
  AddSlice(last_index + 1, begin, end, 0);
  Emit(*options_, "Slice<%d> gives [%lld~%lld] to slice<%d>.\n", largest->index(), static_cast<long long>(begin),
       static_cast<long long>(end), last_index + 1);
  return slices_.back().get();
}

bool SliceManager::FlushAll() {
  bool all = true;
  for (const auto& slice : slices_) all = slice->Flush() && all;
  return all;
}

int64_t SliceManager::TotalDownloaded() const {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t total = 0;
  for (const auto& slice : slices_) total += slice->downloaded();
  return total;
}

std::string SliceManager::Listing() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string text;
  for (const auto& s : slices_) {
    text += '<';
    text += std::to_string(s->index());
    text += "> [";
    text += std::to_string(s->begin());
    text += '~';
    text += std::to_string(s->end());
    if (s->end() < 0) {
      text += "] (*), Disk: ";
    } else {
      text += "] (";
      text += std::to_string(s->length());
      text += "), Disk: ";
    }
    text += std::to_string(s->written());
    text += ", Buffer: ";
    text += std::to_string(s->buffered());
    text += "\r\n";
  }
  return text;
}

platform::PageBuffer SliceManager::TakeBuffer(int64_t size) {
  std::lock_guard<std::mutex> lock(pool_mu_);
  // The smallest kept buffer that is large enough.
  auto best = pool_.end();
  for (auto it = pool_.begin(); it != pool_.end(); ++it) {
    if (static_cast<int64_t>(it->size()) >= size && (best == pool_.end() || it->size() < best->size())) best = it;
  }
  if (best != pool_.end()) {
    platform::PageBuffer buffer = std::move(*best);
    pool_.erase(best);
    return buffer;
  }
  return platform::PageBuffer(static_cast<size_t>(size));
}

void SliceManager::ReturnBuffer(platform::PageBuffer buffer) {
  if (!buffer.data()) return;
  std::lock_guard<std::mutex> lock(pool_mu_);
  pool_.push_back(std::move(buffer));
  // Keep at most disk_cache_size bytes: the largest go first.
  int64_t kept = 0;
  for (const auto& b : pool_) kept += static_cast<int64_t>(b.size());
  while (kept > options_->disk_cache_size && !pool_.empty()) {
    auto largest = std::max_element(pool_.begin(), pool_.end(),
                                    [](const auto& a, const auto& b) { return a.size() < b.size(); });
    kept -= static_cast<int64_t>(largest->size());
    pool_.erase(largest);
  }
}

void SliceManager::Release() {
  std::vector<std::shared_ptr<Slice>> slices;
  std::shared_ptr<TargetFile> file;
  {
    std::lock_guard<std::mutex> lock(mu_);
    slices.swap(slices_);
    file.swap(target_file_);
  }
  slices.clear();
  if (file) file->Close();
}

}  // namespace devar
