#include "tool/self_update.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/http/http_curl.h"
#include "common/http/http_winhttp.h"
#include "common/logger.h"
#include "common/process_util.h"
#include "common/service_settings.h"
#include "global_config/global_config.h"
#include "platform/admin_only.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tool/client_update_fetcher.h"
#include "tool/self_update_signature.h"
#include "tool/service_answers.h"

namespace tool {
namespace {

using nlohmann::json;

constexpr char kPolicyPath[] = "/pc_qvr/pcqvr_get_downloader_policy";

// The texts that connect the three steps.
std::mutex g_mutex;
// Both strings are guarded by g_mutex and are empty until their step has run.
std::string g_download_url;
std::string g_installer_path;

void SetDownloadUrl(std::string url) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_download_url = std::move(url);
}
void SetInstallerPath(std::string path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_installer_path = std::move(path);
}

// The runtime's tick clock: 100-nanosecond units.
uint64_t Ticks() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100);
}

}  // namespace

std::string SelfUpdateDownloadUrl() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A copy is returned while the lock is held, so the caller's text cannot change under a later
  // set.
  return g_download_url;
}
std::string SelfUpdateInstallerPath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_installer_path;
}

std::string SelfUpdatePublicKey() {
  const std::filesystem::path file = common::SelfUpdatePublicKeyFile();
  if (file.empty()) return kBuiltInSelfUpdatePublicKey;
  return platform::ReadWholeFile(file).value_or(std::string());
}

bool IsNeedSelfUpdate() {
  const global_config::GlobalConfig& config = global_config::Config();
  const json request{
      {"env_info", EnvInfoToJson(CollectEnvInfo())},
      {"report_data", config.from_source},
      {"version", config.version},
  };
  const std::string body = SerializeRequest(request);
  const std::string url = common::ApiUrl(kPolicyPath);

  common::HttpResponse response = common::CurlPost(url, body);
  if (!common::HttpPostSucceeded(response)) {
    response = common::WinHttpPost(url, body, "");
    if (!common::HttpPostSucceeded(response)) {
      Log("http request fail, error_code: {}, http_code: {}", response.error_code, response.http_code);
      return false;
    }
  }

  std::string error;
  const std::optional<DownloaderPolicy> policy = ReadDownloaderPolicyAnswer(response.body, &error);
  if (!error.empty()) Log("json parse fail, message: {}", error);
  if (!policy) return false;
  common::TrustContentHost(policy->download_url);
  SetDownloadUrl(policy->download_url);
  return policy->need_update == 1;
}

bool Update() {
  const std::string name = fmt::format("velnora_installer_{}.exe", Ticks() % 10000);
  const std::string path = platform::JoinPath(platform::TempPath(), name);
  SetInstallerPath(path);
  std::error_code ec;
  const std::filesystem::path host = platform::HostPath(path);
  if (std::filesystem::exists(std::filesystem::symlink_status(host, ec))) std::filesystem::remove_all(host, ec);

  // A failed transfer leaves what it wrote (a server's error page, a part
  // of the file): it is removed before the second try and after the last,
  // so no file that is not the new installer waits under its name.
  const auto remove_failed = [&host] {
    std::error_code remove_ec;
    std::filesystem::remove(host, remove_ec);
  };
  const std::string url = SelfUpdateDownloadUrl();
  common::HttpResponse response = common::CurlDownload(url, path);
  if (common::HttpSucceeded(response)) return true;
  remove_failed();
  response = common::WinHttpDownload(url, path);
  if (!common::HttpSucceeded(response)) {
    remove_failed();
    Log("http download fail, error_code: {}, http_code: {}", response.error_code, response.http_code);
    return false;
  }
  return true;
}

bool RunNewInstaller() {
  const std::string path = SelfUpdateInstallerPath();
  const std::filesystem::path host = platform::HostPath(path);
  // An empty reason means accepted; every refusal has to put text here.
  std::string reason;
  // An elevated installer runs only a file nobody else could swap between
  // the check and the start.
  std::string why;
  // The check applies to an elevated process only. When it fails, the signature is not looked at
  // any more.
  if (platform::IsElevated() && !platform::OnlyAdministratorsCanChange(host, &why)) {
    reason = "others can change it (" + why + ")";
  } else if (!VerifyFileSignature(SelfUpdatePublicKey(), host, &reason) && reason.empty()) {
    // Covers a failed check that gave no text, which would otherwise pass as accepted.
    reason = "the signature cannot be checked";
  }
  if (!reason.empty()) {
    std::error_code ec;
    // The error code form does not throw; a failed delete is added to the log line, and the file
    // is still not started.
    std::filesystem::remove(host, ec);
    Log("refuse new installer {}: {}; deleted{}", path, reason, ec ? ", delete failed: " + ec.message() : "");
    return false;
  }
  // Windows runs any .exe; here the downloaded file is made runnable for
  // its owner once its signature has been checked.
  std::error_code ec;
  std::filesystem::permissions(host, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add, ec);
  const std::string parameters = common::BuildCommandLine({{"disable-self-update", "1"}});
  return common::RunProcess(path, parameters, false, "") == 0;
}

}  // namespace tool
