// The probe of the remote file before a download: size, Content-MD5, range
// support and the URL after redirects, from a HEAD (or GET) request.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "devar/download_options.h"

namespace devar {

struct FileInfo {
  bool accept_ranges = true;
  int64_t content_length = -1;
  std::string content_md5;
  std::string redirect_url;
};

// What one probe attempt came to: the file's facts (a response code of 200
// or 350), a refusal by a busy server (429 or 503) with the wait it asked
// for, or a failure.
struct ProbeAnswer {
  enum class Kind { kFile, kBusy, kFailed };
  Kind kind = Kind::kFailed;
  long status = 0;                   // the final response's code, 0 without one
  int64_t retry_after_seconds = -1;  // of a refusal: its Retry-After, -1 or 0 when none
};

// One probe attempt on the kept easy handle (reset first). stop ends a
// running attempt at once.
ProbeAnswer ProbeFileInfo(CURL* curl, const DownloadOptions& options, const std::atomic<bool>& stop, FileInfo* info);

// Header-line rule of the probe (also used by the tests): lines with ": "
// fill content-length, content-md5 and accept-ranges; a status line starts
// the next response of a redirect chain and forgets them again.
void ApplyProbeHeaderLine(const std::string& line, FileInfo* info);

}  // namespace devar
