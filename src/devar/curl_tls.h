// libcurl settings every transfer of the downloader shares: TLS certificate
// verification with an optional extra trusted CA file, and the receive
// block size.
#pragma once

#include <curl/curl.h>

#include "devar/download_options.h"

namespace devar {

// Bytes libcurl hands to the writer at most per call (its largest buffer):
// fewer callbacks and larger copies per received megabyte.
inline constexpr long kCurlReceiveBufferSize = 512 * 1024;

// Peer and host name verification on; options.ca_file (when set) is trusted
// besides the system's certificate authorities.
CURLcode ApplyTlsVerification(CURL* curl, const DownloadOptions& options);

}  // namespace devar
