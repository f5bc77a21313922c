// How a file is cut into byte ranges (slices) for parallel transfer.
#pragma once

#include <cstdint>
#include <vector>

namespace devar {

struct SliceRange {
  int32_t index;
  int64_t begin;
  int64_t end;  // inclusive; -1 open
};

// Cut for a file of file_size bytes (-1 undetermined). With a known size and
// range support the slice size follows policy (0 automatic: one slice up to
// 15 MiB, else 10 MiB slices; 1 value is the slice size; 2 value is the slice
// count); otherwise one open slice 0. May be empty (bad policy values).
std::vector<SliceRange> PlanSliceRanges(int64_t file_size, bool accept_ranges, int32_t policy, int64_t value);

}  // namespace devar
