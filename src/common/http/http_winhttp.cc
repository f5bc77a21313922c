#include "common/http/http_winhttp.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/http/http_requester.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace common {
namespace {

// Writes the whole body to the target file: 0, or the Windows error of the
// open, write or close that failed.
long WriteTarget(const std::string& host_path, std::string_view bytes) {
  errno = 0;
  std::FILE* file = std::fopen(host_path.c_str(), "wb");
  if (!file) return platform::ErrnoToWinError(errno);
  int err = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() ? 0 : (errno ? errno : EIO);
  if (std::fclose(file) != 0 && err == 0) err = errno ? errno : EIO;
  return err != 0 ? platform::ErrnoToWinError(err) : platform::kErrorSuccess;
}

}  // namespace

HttpResponse WinHttpPost(std::string_view url, std::string_view body, std::string_view content_type) {
  WinHttpRequester requester;
  requester.SetMaxBytes(kMaxAnswerBytes);
  requester.SetBody(std::string(body));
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
  result.error_code = static_cast<int32_t>(requester.last_error());
  const std::string_view bytes = requester.response_bytes();
  if (!bytes.empty()) {
    const long written = WriteTarget(platform::HostPath(target_path).string(), bytes);
    if (result.error_code == 0) result.error_code = static_cast<int32_t>(written);
  }
  return result;
}

}  // namespace common
