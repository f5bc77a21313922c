/*
 * Builds a checkup from what is known of a failed package download or service request, then passes
 * it to one shared step that runs the diagnosis, logs it and stores the verdict in the run state.
 */
#include "impl/download_doctor.h"

#include <filesystem>
#include <utility>

#include "common/logger.h"
#include "common/service_settings.h"
#include "doctor/network_doctor.h"
#include "global_config/run_state.h"
#include "platform/paths.h"

namespace impl {

namespace {

void DiagnoseAndRecord(doctor::Checkup checkup) {
  checkup.ca_file = common::TrustedCaFileFor(checkup.url);
  const doctor::Verdict verdict = doctor::Diagnose(checkup);
  Log("network doctor: {} {}", verdict.code, verdict.facts);
  // The advice is kept only here; the log line has just the code and facts.
  global_config::ThisRun().set_network_verdict({verdict.code, verdict.facts, verdict.advice});
}

}  // namespace

void DiagnoseFailedDownload(const data::Component& component, const std::string& file, int64_t received_bytes) {
  doctor::Checkup checkup;
  checkup.url = component.url;
  checkup.folder = platform::HostPathText(platform::HostPath(file).parent_path());
  checkup.needed_bytes = static_cast<int64_t>(component.size);
  checkup.received_bytes = received_bytes;
  DiagnoseAndRecord(std::move(checkup));
}

void DiagnoseFailedRequest(const std::string& url, int32_t answered_status) {
  doctor::Checkup checkup;
  // Folder and byte counts keep their defaults, as no package is involved.
  checkup.url = url;
  checkup.answered_status = answered_status;
  DiagnoseAndRecord(std::move(checkup));
}

}  // namespace impl
