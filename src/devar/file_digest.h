// Digests of a download's temporary file for the final check: MD5, CRC-32,
// SHA-1 and SHA-256 as lowercase hexadecimal, interruptible by a stop.
#pragma once

#include <string>

#include "devar/result.h"
#include "devar/stop_event.h"
#include "devar/target_file.h"

namespace devar {

// hash_type 0 MD5, 1 CRC-32, 2 SHA-1, 3 SHA-256. Reads through the open
// file, or opens the path for reading. CANCELED when stop is set between
// blocks; CALCULATE_HASH_FAILED when the file cannot be read.
Result FileDigest(TargetFile& file, int hash_type, StopEvent& stop, std::string* hex);

}  // namespace devar
