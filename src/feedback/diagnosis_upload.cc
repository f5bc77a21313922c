/*
 * Sends one finished archive to the log service and then deletes it, so a failed attempt leaves a
 * log line and no retry.
 */
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/http/http_curl.h"
#include "common/logger.h"
#include "common/service_settings.h"
#include "feedback/diagnosis.h"
#include "platform/paths.h"

namespace feedback {
namespace {

// Logged under the upload's own name.
void Upload(const std::string& remote_path, const std::string& archive_path) {
  // The remote path is placed in the query as given, with no encoding here.
  const std::string url = common::LogUrl(fmt::format("/upload/callback_log?remote_path={}", remote_path));
  const common::HttpResponse response = common::CurlUploadFile(url, archive_path);
  if (!common::HttpSucceeded(response)) {
    Log("upload diagnosis fail, error code [{}], http code [{}]", response.error_code, response.http_code);
  }
}

}  // namespace

void UploadDiagnosis(const std::string& remote_path, const std::string& archive_path) {
  const std::filesystem::path archive = platform::HostPath(archive_path);
  std::error_code ec;
  if (!std::filesystem::exists(archive, ec)) return;
  Upload(remote_path, archive_path);
  // Runs after a failed upload too; the error_code overload keeps a failed removal from throwing.
  std::filesystem::remove(archive, ec);
}

}  // namespace feedback
