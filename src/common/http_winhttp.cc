/*
 * Performs a POST or a download on a WinHttpRequester local to the call, so nothing carries over
 * between requests. Body, headers and timeouts are set before Exchange, and the result is read
 * from the requester afterwards.
 */
#include "common/http_winhttp.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "common/http_requester.h"
#include "platform/paths.h"

namespace common {

HttpResponse WinHttpPost(std::string_view url, std::string_view body, std::string_view content_type) {
  WinHttpRequester requester;
  requester.SetBody(std::string(body));
  // Content-Length counts bytes, not characters: a two-byte UTF-8 letter gives 2. Each header line
  // ends in CRLF.
  requester.SetExtraHeaders(fmt::format("Content-Length: {}\r\nContent-Type: {}\r\nUal-Access-Businessid: {}\r\n",
                                        body.size(), content_type, "pc_qvr"));
  requester.Exchange(url, "POST", /*raw=*/false);
  HttpResponse result;
  result.http_code = requester.StatusCode();
  result.body = requester.response_text();
  result.error_code = static_cast<int32_t>(requester.last_error());
  return result;
}

HttpResponse WinHttpDownload(std::string_view url, std::string_view target_path,
                             std::function<void(double)> progress,
                             std::optional<DownloadTimeouts> timeouts) {
  WinHttpRequester requester(std::move(progress));
  if (timeouts) requester.SetTimeouts(*timeouts);
  requester.Exchange(url, "GET", /*raw=*/true);
  HttpResponse result;
  result.http_code = requester.StatusCode();
  const std::string_view bytes = requester.response_bytes();
  // With no bytes the target is never opened, so an existing file keeps its content; otherwise
  // "wb" replaces it whole.
  if (!bytes.empty()) {
    const std::string host_path = platform::HostPath(target_path).string();
    if (std::FILE* file = std::fopen(host_path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
  }
  // Holds the exchange's error only; the file step doesn't change it.
  result.error_code = static_cast<int32_t>(requester.last_error());
  return result;
}

}  // namespace common
