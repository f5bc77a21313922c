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

// One probe attempt on the kept easy handle (reset first). True for a
// response code of 200 or 350. stop ends a running attempt at once.
bool ProbeFileInfo(CURL* curl, const DownloadOptions& options, const std::atomic<bool>& stop, FileInfo* info);

// Header-line rule of the probe (also used by the tests): lines with ": "
// fill content-length, content-md5 and accept-ranges; a status line starts
// the next response of a redirect chain and forgets them again.
void ApplyProbeHeaderLine(const std::string& line, FileInfo* info);

}  // namespace devar
