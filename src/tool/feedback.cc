#include "tool/feedback.h"

#include <curl/curl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/http/http_curl.h"
#include "common/logger.h"
#include "common/product_settings.h"
#include "common/service_settings.h"
#include "common/tls_trust.h"
#include "device_id/device_id.h"
#include "feedback/diagnosis.h"
#include "global_config/run_state.h"
#include "platform/clipboard.h"
#include "platform/crash_logger.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tool/service_answers.h"
#include "tool/store_query.h"

namespace tool {
namespace {

using nlohmann::json;

constexpr char kFeedbackCfgPath[] = "/pcqvropen/pcqvr_recall";

// These deleters let unique_ptr free curl's C objects on every return path.
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One POST of the group request; the answer's body and codes.
common::HttpResponse PostFeedbackCfg(const std::string& url, const std::string& body) {
  common::HttpResponse result;
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) {
    result.error_code = CURLE_FAILED_INIT;
    return result;
  }
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  list = curl_slist_append(list, fmt::format("Content-Length: {}", body.size()).c_str());
  list = curl_slist_append(list, "Ual-Access-Businessid: qvrpcclient");
  std::unique_ptr<curl_slist, ListDeleter> headers(list);
  const std::string ca_file = common::TrustedCaFileFor(url);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &common::BodyCollector);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result);
  // Verified like every other request of the installer.
  common::ConfigureCurlTrust(curl.get(), ca_file);
  result.error_code = curl_easy_perform(curl.get());
  long code = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
  result.http_code = static_cast<int32_t>(code);
  return result;
}

}  // namespace

void InstallCrashLogger() {
  const std::string log = common::Logger::Instance().path();
  // An empty path means there is no log file to write to, and the handler is then not attempted.
  if (log.empty() || !platform::AddCrashLogger(log, "CrashHandler: Crash!!!, exception code: ", ", exception address: ")) {
    Log("crash logger not installed, log file: {}", log);
  }
}

FeedbackGroupInfo FetchZVGroupCfg() {
  FeedbackGroupInfo info;
  const std::string body = BuildFeedbackCfgRequest("installer", global_config::ThisRun().error_code());
  // The request carries the run's current error code, so the fetch belongs after the error it
  // should report.
  const common::HttpResponse response = PostFeedbackCfg(common::ApiUrl(kFeedbackCfgPath), body);
  if (!common::HttpSucceeded(response)) {
    Log("curl request fail, error_code: {}, http_code: {}", response.error_code, response.http_code);
    return info;
  }
  std::string error;
  ReadFeedbackGroupAnswer(response.body, &info, &error);
  if (!error.empty()) Log("json parse fail, message: {}", error);
  return info;
}

uint64_t DiagnosisTimeStamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // 100 nanoseconds make one tick, so one second adds 10,000,000 to the stamp.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100);
}

std::string DiagnosisRemotePath(uint64_t stamp) {
  // The date folder comes from the local clock at the time of the call and not from stamp, which
  // counts from the UTC epoch.
  const std::tm local = fmt::localtime(std::time(nullptr));
  return fmt::format("velnora/diagnosis/{:%Y/%m/%d}/{}/{}.7z", local, device_id::GetDeviceId(), stamp);
}

std::string DiagnosisArchivePath(uint64_t stamp) {
  return platform::JoinPath(common::ProductSettings::Instance().TempFolder(common::kTempBase),
                            fmt::format("{}-{}.7z", "VelnoraDiagnosis", stamp));
}

std::string RunStateText() {
  const global_config::RunState& run = global_config::ThisRun();
  // Copied once, so the code and its four details come from the same record even if another error
  // is recorded meanwhile.
  const global_config::ErrorRecord e = run.error();
  return fmt::format("state-{}-code-{}-d0-{}-d1-{}-d2-{}-d3-{}", run.ui_card_state(), e.error_code, e.detail_code_0,
                     e.detail_code_1, e.detail_code_2, e.detail_code_3);
}

std::string DiagnosisClipboardText(const std::string& remote_path) {
  return fmt::format("Diagnosis Path: {}\nChannel Id: {}\n{}", remote_path,
                     common::ProductSettings::Instance().ChannelId(), RunStateText());
}

void JoinFeedbackGroup(const std::string& join_link, bool with_diagnosis) {
  // Opened before the slow diagnosis work, so the user does not wait for the upload to reach the
  // group.
  const long result = platform::OpenUrl(join_link);
  Log("open feedback group link {}, result: {}, with diagnosis: {}", join_link, result, with_diagnosis);
  if (!with_diagnosis) return;
  // One stamp for both names, so the local archive, the uploaded file and the clipboard text can
  // be matched.
  const uint64_t stamp = DiagnosisTimeStamp();
  const std::string remote_path = DiagnosisRemotePath(stamp);
  const std::string archive = DiagnosisArchivePath(stamp);
  // The archive must be written before the upload can read it.
  feedback::CollectDiagnosis(archive, {});
  feedback::UploadDiagnosis(remote_path, archive);
  // Clipboard failures are not shown; the user can still type the text.
  platform::SetClipboardText(DiagnosisClipboardText(remote_path));
}

}  // namespace tool
