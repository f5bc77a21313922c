#include "common/http/http_winhttp.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/http/http_requester.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/stdio_file.h"

namespace common {
namespace {

// The download's target, opened when the first byte arrives and written as
// the body comes in. Errors are Windows errors.
class TargetFile {
 public:
  explicit TargetFile(std::filesystem::path host_path) : path_(std::move(host_path)) {}
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  ~TargetFile() { Close(); }

  uint32_t Write(std::string_view bytes) {
    errno = 0;
    if (!file_ && !(file_ = platform::OpenStdioFile(path_, "wb"))) return Error();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return Error();
    return 0;
  }
  // 0, or the error of the final flush and close.
  uint32_t Close() {
    if (!file_) return 0;
    errno = 0;
    const int rc = std::fclose(file_);
    file_ = nullptr;
    return rc == 0 ? 0 : Error();
  }

 private:
  static uint32_t Error() { return static_cast<uint32_t>(platform::ErrnoToWinError(errno ? errno : EIO)); }

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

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
  TargetFile target(platform::HostPath(target_path));
  requester.SetBodySink([&target](std::string_view bytes) { return target.Write(bytes); });
  requester.Exchange(url, "GET", /*raw=*/true);
  const uint32_t closed = target.Close();
  HttpResponse result;
  result.http_code = requester.StatusCode();
  result.error_code = static_cast<int32_t>(requester.last_error());
  if (result.error_code == 0) result.error_code = static_cast<int32_t>(closed);
  return result;
}

}  // namespace common
