// The result record every HTTP request function returns, and the optional
// time limits of the fallback download. A result counts as successful when
// http_code is at most 399 and error_code is 0 (POST callers also want a
// body); HttpSucceeded says exactly that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

struct HttpResponse {
  // Response body: UTF-8 text for the POST functions, always empty for the
  // download and upload functions.
  std::string body;
  // libcurl functions: the status libcurl reports, 0 when no response came.
  // Second transport: the received status, 404 when no status line came.
  int32_t http_code = 0;
  // 0 when nothing failed. libcurl functions: the CURLcode (CurlDownload:
  // the C runtime error number when the target cannot be opened). Second
  // transport: the last Windows error recorded during the exchange.
  int32_t error_code = 0;
};

// The most a POST answer may hold: the services answer with a few
// kilobytes of JSON, and a server that sends more is not answering us.
inline constexpr size_t kMaxAnswerBytes = 16u << 20;

// Millisecond limits for WinHttpDownload, in this order. 0 or less means
// no limit.
struct DownloadTimeouts {
  int32_t resolve = 0;
  int32_t connect = 60000;
  int32_t send = 30000;
  int32_t receive = 30000;
};

// The callers' test of a result.
inline bool HttpSucceeded(const HttpResponse& r) { return r.http_code <= 399 && r.error_code == 0; }
inline bool HttpPostSucceeded(const HttpResponse& r) { return HttpSucceeded(r) && !r.body.empty(); }

}  // namespace common
