// The check of a resumed download's bytes: what the index says is in the
// temporary file is read back and compared chunk by chunk with the digests
// taken when it was written, so that bytes lost or changed on the disk are
// fetched again (alone) instead of failing the final digest of the package.
//
// It costs about one plain read of those bytes (less with the file in
// memory): each is read once, in file order, and digested right after its
// read, by two workers side by side (chunk_read_back.cc says why).
//
// Asking the system for the next chunks ahead (posix_fadvise WILLNEED, 2 to
// 32 MiB ahead) made the check of a file not in memory 1.6 times slower, the
// hinted reads costing the calling thread more than the digest they would
// hide; reads of several chunks at once, or the sequential-access hint,
// changed nothing.
#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "devar/chunk_digests.h"
#include "devar/chunk_read_back.h"
#include "devar/diagnostics.h"
#include "devar/slice_manager.h"
#include "devar/slice_plan.h"

namespace devar {
namespace {

int64_t ChunkCount(const ResumedSlice& r) { return (r.written + kChunkSize - 1) / kChunkSize; }

}  // namespace

Result SliceManager::TakeOverCheckedSlices(TargetFile& file, const std::vector<ResumedSlice>& resumed) {
  const auto started = std::chrono::steady_clock::now();
  int32_t last_index = 0;
  for (const ResumedSlice& r : resumed) last_index = std::max(last_index, r.index);
  auto recorded_fit = [&](const ResumedSlice& r) {
    return !r.chunks || static_cast<int64_t>(r.chunks->size()) == ChunkCount(r);
  };
  // The index lists slices by number; a slice made by a split lies inside
  // an earlier one's range. The reads go in file order.
  std::vector<size_t> order(resumed.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return resumed[a].begin < resumed[b].begin; });
  // Every recorded chunk of every slice whose digests fit its count, read
  // back in one pass over the file.
  std::vector<ChunkReadBack> chunks;
  std::vector<size_t> first_chunk(resumed.size(), 0);  // of each slice in chunks
  int64_t checked = 0;
  for (const size_t i : order) {
    const ResumedSlice& r = resumed[i];
    if (!recorded_fit(r)) continue;
    first_chunk[i] = chunks.size();
    for (int64_t k = 0; k < ChunkCount(r); ++k) {
      ChunkReadBack c;
      c.at = r.begin + k * kChunkSize;
      c.size = std::min(kChunkSize, r.written - k * kChunkSize);
      c.keep_bytes = c.size < kChunkSize;
      chunks.push_back(std::move(c));
    }
    checked += r.written;
  }
  if (!ReadBackChunks(file, options_->stop_event, &chunks)) {
    if (options_->stop_event.IsSet()) return Result::CANCELED;
    Emit(*options_, "No memory to check the resumed bytes.\n");
    return Result::UNKNOWN_ERROR;
  }

  int damaged_chunks = 0;
  for (size_t i = 0; i < resumed.size(); ++i) {
    const ResumedSlice& r = resumed[i];
    if (!recorded_fit(r)) {
      Emit(*options_, "Slice<%d> records %lld chunk digests for %lld bytes, fetching it again.\n", r.index,
           static_cast<long long>(r.chunks->size()), static_cast<long long>(r.written));
      AddSlice(r.index, r.begin, r.end, 0);
      continue;
    }
    ChunkReadBack* found = chunks.data() + first_chunk[i];
    std::vector<int64_t> damaged;
    std::vector<uint64_t> digests;
    std::string tail;  // the bytes of a partial last chunk
    for (int64_t k = 0; k < ChunkCount(r); ++k) {
      ChunkReadBack& c = found[k];
      digests.push_back(c.digest);
      if (c.keep_bytes) tail = std::move(c.bytes);
      // Without a recorded digest (an index of an earlier build) the bytes
      // are taken on the index's word, as they always were.
      if (!c.readable || (r.chunks && c.digest != (*r.chunks)[static_cast<size_t>(k)])) {
        const int64_t at = r.begin + k * kChunkSize;
        const int64_t size = std::min(kChunkSize, r.written - k * kChunkSize);
        Emit(*options_, "Chunk [%lld~%lld] of slice<%d> does not match its digest, fetching it again.\n",
             static_cast<long long>(at), static_cast<long long>(at + size - 1), r.index);
        damaged.push_back(k);
        ++damaged_chunks;
      }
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
