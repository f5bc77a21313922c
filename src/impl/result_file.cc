#include "impl/result_file.h"

#include <cmath>

#include "platform/error.h"
#include "platform/file.h"

namespace impl {

namespace {

double Seconds(double s) { return std::round(s * 1000) / 1000; }

nlohmann::json Optional(const std::optional<double>& v) {
  return v ? nlohmann::json(Seconds(*v)) : nlohmann::json(nullptr);
}

}  // namespace

const char* EndingName(RunEnding ending) {
  switch (ending) {
    case RunEnding::kRunning: return "running";
    case RunEnding::kSuccess: return "success";
    case RunEnding::kFailure: return "failure";
    case RunEnding::kCancelled: return "cancelled";
    case RunEnding::kAnotherInstallerRunning: return "another_installer_running";
    case RunEnding::kSelfUpdateStarted: return "self_update_started";
    case RunEnding::kCrashed: return "crashed";
  }
  return "unknown";
}

const char* ExitCodeName(int32_t code) {
  switch (code) {
    case global_config::kErrorNone: return "success";
    case global_config::kErrorUpdateRequest: return "update_request_failed";
    case global_config::kErrorDownload: return "download_failed";
    case global_config::kErrorSetup: return "setup_failed";
    case global_config::kErrorRegistry: return "registry_write_failed";
    case global_config::kErrorExtract: return "extraction_failed";
    case global_config::kErrorUpdateAnswer: return "update_answer_invalid";
    case global_config::kErrorPackageDigest: return "package_digest_mismatch";
    case global_config::kErrorReleaseLibrary: return "archive_library_write_failed";
    case global_config::kErrorFileMissing: return "expected_file_missing";
    case global_config::kErrorUntrustedPrefix: return "untrusted_prefix";
    case global_config::kErrorUntrustedFolder: return "untrusted_folder";
    case global_config::kErrorBundleWrite: return "bundle_write_failed";
    case global_config::kErrorAnotherInstaller: return "another_installer_running";
    default: return "unknown";
  }
}

nlohmann::json ResultJson(const ResultInputs& in) {
  nlohmann::json components = nlohmann::json::array();
  for (const ComponentRecord& c : in.run.components) {
    components.push_back({
        {"name", c.name},
        {"version", c.version},
        {"type", c.type},
        {"bytes", c.bytes},
        {"source", c.source.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.source)},
        {"digest_checked", c.digest_checked},
        {"download_seconds", Optional(c.download_seconds)},
        {"install_seconds", Optional(c.install_seconds)},
        {"downloader_result", c.downloader_result ? nlohmann::json(*c.downloader_result) : nlohmann::json(nullptr)},
    });
  }
  const DownloadTotals& d = in.run.download;
  const double speed = d.seconds > 0 ? static_cast<double>(d.bytes) / d.seconds : 0;
  nlohmann::json doctor = nullptr;
  if (!in.network_doctor.code.empty()) {
    doctor = {{"verdict", in.network_doctor.code},
              {"facts", in.network_doctor.facts},
              {"advice", in.network_doctor.advice}};
  }
  const global_config::ErrorRecord& e = in.error;
  return {
      {"schema_version", kResultSchemaVersion},
      {"ending", EndingName(in.ending)},
      {"exit_code", in.exit_code ? nlohmann::json(*in.exit_code) : nlohmann::json(nullptr)},
      // An exit code 0 that is no install (another installer ran, a newer
      // one took over) is named by how the run ended.
      {"exit_name", in.exit_code && *in.exit_code != 0 ? ExitCodeName(*in.exit_code) : EndingName(in.ending)},
      {"error",
       {{"code", e.error_code},
        {"name", ExitCodeName(e.error_code)},
        {"details", {e.detail_code_0, e.detail_code_1, e.detail_code_2, e.detail_code_3}},
        {"messages", {e.error_message, e.error_message_1, e.error_message_2}}}},
      {"action", in.action},
      {"stage_reached", in.run.stage},
      {"components", components},
      {"download",
       {{"bytes", d.bytes},
        {"seconds", Seconds(d.seconds)},
        {"average_speed", std::llround(speed)},
        {"connections", d.connections},
        {"retries", d.retries},
        {"resumed_bytes", d.resumed_bytes}}},
      {"network_doctor", doctor},
      {"log_file", in.log_file},
      {"started_at", in.started_at},
      {"finished_at", in.finished_at > 0 ? nlohmann::json(in.finished_at) : nlohmann::json(nullptr)},
  };
}

bool WriteResultFile(const std::filesystem::path& host_file, const nlohmann::json& result) {
  const std::string text = result.dump(2) + "\n";
  return platform::ReplaceFileContent(host_file, text.data(), text.size()) == platform::kErrorSuccess;
}

}  // namespace impl
