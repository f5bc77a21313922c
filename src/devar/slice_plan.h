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

namespace devar {

// A part of a resumed slice, kept or to fetch again: its range, the bytes
// of it already in the file, and the first of the slice's chunks it starts at.
struct ResumePiece {
  int64_t begin;
  int64_t end;  // inclusive; -1 open
  int64_t written;
  int64_t first_chunk;
};

// Cuts a resumed slice [begin, end] with `written` bytes in the file around
// the chunks (of chunk_size bytes from begin, ascending in `damaged`) whose
// bytes failed their check: each damaged chunk ends a piece that has the good
// chunks before it and fetches the damaged one again alone; the last piece
// keeps the good chunks after the last damage and the rest of the range. An
// open range cannot be cut: it keeps what comes before its first damage.
std::vector<ResumePiece> CutAroundDamage(int64_t begin, int64_t end, int64_t written,
                                         const std::vector<int64_t>& damaged, int64_t chunk_size);

}  // namespace devar
