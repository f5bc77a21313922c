// The check of a resumed download's bytes: what the index says is in the
// temporary file is read back and compared chunk by chunk with the digests
// taken when it was written, so that bytes lost or changed on the disk are
// fetched again (alone) instead of failing the final digest of the package.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "devar/chunk_digests.h"
#include "devar/chunk_reader.h"
#include "devar/diagnostics.h"
#include "devar/slice_manager.h"
#include "devar/slice_plan.h"

namespace devar {

Result SliceManager::TakeOverCheckedSlices(TargetFile& file, const std::vector<ResumedSlice>& resumed) {
  const auto started = std::chrono::steady_clock::now();
  int32_t last_index = 0;
  for (const ResumedSlice& r : resumed) last_index = std::max(last_index, r.index);
  auto chunk_count = [](const ResumedSlice& r) { return (r.written + kChunkSize - 1) / kChunkSize; };
  auto recorded_fit = [&](const ResumedSlice& r) {
    return !r.chunks || static_cast<int64_t>(r.chunks->size()) == chunk_count(r);
  };
  std::vector<ChunkReader::Chunk> to_read;
  for (const ResumedSlice& r : resumed) {
    if (!recorded_fit(r)) continue;
    for (int64_t k = 0; k < chunk_count(r); ++k) {
      to_read.push_back({r.begin + k * kChunkSize, std::min(kChunkSize, r.written - k * kChunkSize)});
    }
  }
  ChunkReader reader(file, std::move(to_read));
  int64_t checked = 0;
  int damaged_chunks = 0;
  for (const ResumedSlice& r : resumed) {
    if (!recorded_fit(r)) {
      Emit(*options_, "Slice<%d> records %lld chunk digests for %lld bytes, fetching it again.\n", r.index,
           static_cast<long long>(r.chunks->size()), static_cast<long long>(r.written));
      AddSlice(r.index, r.begin, r.end, 0);
      continue;
    }
    std::vector<uint64_t> digests;
    std::vector<int64_t> damaged;
    std::string tail;  // the bytes of a partial last chunk
    for (int64_t k = 0; k < chunk_count(r); ++k) {
      if (options_->stop_event.IsSet()) return Result::CANCELED;
      const int64_t at = r.begin + k * kChunkSize;
      const int64_t size = std::min(kChunkSize, r.written - k * kChunkSize);
      const char* bytes = reader.Next();
      const bool read = bytes != nullptr;
      const uint64_t digest = read ? ChunkDigest(bytes, static_cast<size_t>(size)) : 0;
      checked += size;
      // Without a recorded digest (an index of an earlier build) the bytes
      // are taken on the index's word, as they always were.
      if (!read || (r.chunks && digest != (*r.chunks)[static_cast<size_t>(k)])) {
        Emit(*options_, "Chunk [%lld~%lld] of slice<%d> does not match its digest, fetching it again.\n",
             static_cast<long long>(at), static_cast<long long>(at + size - 1), r.index);
        damaged.push_back(k);
        ++damaged_chunks;
      }
      digests.push_back(digest);
      if (size < kChunkSize && read) tail.assign(bytes, static_cast<size_t>(size));
    }
    bool first = true;
    for (const ResumePiece& p : CutAroundDamage(r.begin, r.end, r.written, damaged, kChunkSize)) {
      AddSlice(first ? r.index : ++last_index, p.begin, p.end, p.written);
      first = false;
      // Pieces begin on chunk boundaries; only the last one can end inside
      // a chunk, the slice's last (undamaged) one.
      const auto from = digests.begin() + p.first_chunk;
      ChunkDigests restored;
      restored.Restore(std::vector<uint64_t>(from, from + p.written / kChunkSize), tail.data(),
                       p.written % kChunkSize != 0 ? tail.size() : 0);
      slices_.back()->RestoreDigests(std::move(restored));
    }
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  Emit(*options_, "Checked %lld resumed bytes in %lld ms, %d chunks damaged.\n", static_cast<long long>(checked),
       static_cast<long long>(ms), damaged_chunks);
  return Result::SUCCESSED;
}

}  // namespace devar
