// The libcurl request functions every caller tries first. Each call builds
// its own handle, performs one exchange and frees everything again; none of
// them logs. They rely on curl_global_init having run at start-up.
// Certificates are verified (see common/tls_trust.h); the connect and stall
// limits are the settings of service_settings.h. Paths are Windows paths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/http/http_response.h"

namespace common {

// POSTs body (compact JSON in every use) with no Content-Type header, an
// explicit Content-Length and "Ual-Access-Businessid: pc_qvr". The response
// text lands in the result's body. No proxy or redirect option.
HttpResponse CurlPost(std::string_view url, std::string_view body);

// GETs url into target_path (created or truncated). Redirects are not
// followed: a 3xx answer is stored as it came. A target that cannot be
// opened gives http_code 0 and the C runtime error number, without any
// request. The file is left as written, also after a failure.
HttpResponse CurlDownload(std::string_view url, std::string_view target_path);

// Uploads file_path as a multipart form (parts "cache-control:" = "no-cache",
// "content-type:" = "multipart/form-data", and the file part "file" named
// "data"). An unreadable file is sent as zero bytes. The answer's body is
// discarded.
HttpResponse CurlUploadFile(std::string_view url, std::string_view file_path);

// libcurl write callback: appends size*count bytes to the body of the
// HttpResponse given as user pointer and returns size*count; 0 (libcurl
// then fails the transfer) once the body would pass kMaxAnswerBytes.
size_t BodyCollector(char* data, size_t size, size_t count, void* response);

}  // namespace common
