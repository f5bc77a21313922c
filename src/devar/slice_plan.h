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

// Whether slices (in any order) cover a file of file_size bytes exactly:
// one open slice from 0, or closed ranges from 0 to file_size - 1 with no
// gap and no overlap. A resumed layout must pass, or a run could report
// bytes as fetched that never were.
bool SlicesCoverFile(std::vector<SliceRange> slices, int64_t file_size);

}  // namespace devar
