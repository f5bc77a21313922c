// --result-file: the run's outcome as one JSON document for deployment
// tools (schema: docs/result-file.schema.json): how the run ended, the exit
// code and its name, the error record, the stage reached, each component
// (size, digest check, times, downloader result), the download totals, the
// network doctor's verdict when the downloads ran one, and the log file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "global_config/run_state.h"
#include "impl/run_record.h"

namespace impl {

inline constexpr int kResultSchemaVersion = 1;

// How a run ended, as the result file names it.
enum class RunEnding {
  kRunning,                  // written at the start; a run killed outright leaves this
  kSuccess,
  kFailure,
  kCancelled,
  kAnotherInstallerRunning,  // exit code 0, error code 101
  kSelfUpdateStarted,        // a newer installer took over; exit code 0
  kCrashed,                  // put in place by the crash logger
};
const char* EndingName(RunEnding ending);

// The short name of an exit or error code ("success", "package_digest_mismatch",
// ...); "unknown" for a code the installer does not set.
const char* ExitCodeName(int32_t code);

struct ResultInputs {
  RunEnding ending = RunEnding::kRunning;
  std::optional<int32_t> exit_code;  // none while running or after a crash
  global_config::ErrorRecord error;
  RunSnapshot run;
  global_config::NetworkVerdict network_doctor;  // code empty: the doctor did not run
  std::string log_file;                       // Windows path
  std::string action;                         // "install", "download_only", ...
  int64_t started_at = 0;                     // Unix seconds
  int64_t finished_at = 0;                    // Unix seconds; 0 while running
};

nlohmann::json ResultJson(const ResultInputs& in);

// Writes the document atomically (a sibling file renamed over host_file).
bool WriteResultFile(const std::filesystem::path& host_file, const nlohmann::json& result);

}  // namespace impl
