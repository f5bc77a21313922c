#include "devar/slice_plan.h"

#include <algorithm>

namespace devar {

std::vector<SliceRange> PlanSliceRanges(int64_t file_size, bool accept_ranges, int32_t policy, int64_t value) {
  std::vector<SliceRange> slices;
  if (file_size < 0 || !accept_ranges) {
    slices.push_back({0, 0, -1});
    return slices;
  }
  int64_t size = 0;
  int64_t count = 0;
  switch (policy) {
    case 0:
      // Compared in single precision, as the cut has always been made.
      size = static_cast<float>(file_size) <= 15728640.0f ? file_size : 10485760;
      break;
    case 1:
      size = value;
      break;
    case 2:
      count = value;
      if (count < 1) return slices;
      size = file_size / count;
      break;
    default:
      return slices;
  }
  // Also reached by an empty file under policy 0, and by a count above the byte count: 10 / 20
  // rounds down to 0.
  if (size <= 0) return slices;
  int32_t index = 1;
  for (int64_t begin = 0;; ++index) {
    int64_t end = std::min(begin + size, file_size) - 1;
    // Without this, 10 bytes in 3 slices of 3 would leave byte 9 to a fourth slice.
    if (policy == 2 && index == count) end = file_size - 1;
    slices.push_back({index, begin, end});
    if (end >= file_size - 1) break;
    begin = end + 1;
  }
  return slices;
}

bool SlicesCoverFile(std::vector<SliceRange> slices, int64_t file_size) {
  if (slices.size() == 1 && slices[0].begin == 0 && slices[0].end == -1) return true;
  if (slices.empty() || file_size <= 0) return false;
  std::sort(slices.begin(), slices.end(), [](const SliceRange& a, const SliceRange& b) { return a.begin < b.begin; });
  int64_t next = 0;
  for (const SliceRange& s : slices) {
    if (s.begin != next || s.end < s.begin) return false;
    next = s.end + 1;
  }
  return next == file_size;
}

}  // namespace devar

namespace devar {

std::vector<ResumePiece> CutAroundDamage(int64_t begin, int64_t end, int64_t written,
                                         const std::vector<int64_t>& damaged, int64_t chunk_size) {
  if (damaged.empty()) return {{begin, end, written, 0}};
  if (end < 0) return {{begin, end, damaged.front() * chunk_size, 0}};
  std::vector<ResumePiece> pieces;
  int64_t from_chunk = 0;
  for (const int64_t bad : damaged) {
    const int64_t bad_begin = begin + bad * chunk_size;
    const int64_t bad_end = std::min(bad_begin + chunk_size, begin + written) - 1;
    const int64_t piece_begin = begin + from_chunk * chunk_size;
    if (bad_end == begin + written - 1) {
      // The last written chunk: the rest of the range follows it unfetched.
      pieces.push_back({piece_begin, end, bad_begin - piece_begin, from_chunk});
      return pieces;
    }
    pieces.push_back({piece_begin, bad_end, bad_begin - piece_begin, from_chunk});
    from_chunk = bad + 1;
  }
  const int64_t piece_begin = begin + from_chunk * chunk_size;
  pieces.push_back({piece_begin, end, begin + written - piece_begin, from_chunk});
  return pieces;
}

}  // namespace devar
