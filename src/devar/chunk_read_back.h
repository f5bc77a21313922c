// Reads chunks of a download's temporary file back and digests them, for the
// check of a resumed download's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devar/stop_event.h"
#include "devar/target_file.h"

namespace devar {

// One chunk to read back: where it lies, and what the read found.
struct ChunkReadBack {
  int64_t at = 0;
  int64_t size = 0;
  bool keep_bytes = false;  // keep the bytes read (a slice's partial last chunk)
  bool readable = false;    // read whole
  uint64_t digest = 0;      // when readable
  std::string bytes;        // when readable and keep_bytes
};

// Reads every chunk of file and digests it. The chunks are taken in the
// order given (file order keeps the system's read-ahead streaming) by two
// workers on one read-only handle, each reading a whole chunk into its own
// page-aligned buffer and digesting it there before it takes the next. False when a stop came first
// or no buffer could be had.
bool ReadBackChunks(TargetFile& file, const StopEvent& stop, std::vector<ChunkReadBack>* chunks);

}  // namespace devar
