#include "impl/run_outputs.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/logger.h"
#include "global_config/global_config.h"
#include "global_config/run_state.h"
#include "impl/progress_file.h"
#include "impl/result_file.h"
#include "impl/run_record.h"
#include "platform/admin_only.h"
#include "platform/crash_logger.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace impl {

namespace fs = std::filesystem;
using global_config::ThisRun;

namespace {

struct Outputs {
  std::mutex mu;  // guards the fields below
  fs::path result;  // host path; empty when no result file is written
  fs::path crash;   // the crash variant beside it
  int64_t started_at = 0;
};

Outputs& State() {
  static Outputs outputs;
  return outputs;
}

int64_t UnixNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The host file for an option's Windows path, its folder made when missing.
// An elevated run writes only into folders no other user can change: one
// they can would let them swap the file for a link to one of root's.
bool OutputFile(const std::string& option, const std::string& windows_path, fs::path* host) {
  *host = platform::HostPath(windows_path);
  std::string why;
  if (platform::IsElevated() && !platform::OnlyAdministratorsCanChangeOrMake(host->parent_path(), &why)) {
    Log("refused {} {}: {}", option, windows_path, why);
    return false;
  }
  std::error_code ec;
  fs::create_directories(host->parent_path(), ec);
  return true;
}

std::string Action(const global_config::GlobalConfig& config) {
  if (!config.make_bundle.empty()) return "make_bundle";
  if (!config.bundle.empty()) return "install_from_bundle";
  switch (config.install_action) {
    case 1: return "download_only";
    case 2: return "install_only";
    default: return "install";
  }
}

ResultInputs Inputs(RunEnding ending, std::optional<int32_t> exit_code, int64_t started_at) {
  ResultInputs in;
  in.ending = ending;
  in.exit_code = exit_code;
  in.error = ThisRun().error();
  in.run = Record().Snapshot();
  in.network_doctor = ThisRun().network_verdict();
  const std::string log = common::Logger::Instance().path();
  in.log_file = log.empty() ? std::string() : platform::WindowsPath(log);
  in.action = Action(global_config::Config());
  in.started_at = started_at;
  if (ending != RunEnding::kRunning && ending != RunEnding::kCrashed) in.finished_at = UnixNow();
  return in;
}

// Writes the crash variant and points the crash logger at it. Caller holds mu.
void PrepareCrashVariant(Outputs& o) {
  if (o.result.empty()) return;
  if (WriteResultFile(o.crash, ResultJson(Inputs(RunEnding::kCrashed, std::nullopt, o.started_at)))) {
    platform::SetCrashRename(platform::HostPathText(o.crash), platform::HostPathText(o.result));
  }
}

}  // namespace

void BeginRunOutputs() {
  const global_config::GlobalConfig& config = global_config::Config();
  Outputs& o = State();
  std::lock_guard lock(o.mu);
  o.started_at = UnixNow();
  fs::path host;
  if (!config.result_file.empty() && OutputFile("result file", config.result_file, &host)) {
    if (WriteResultFile(host, ResultJson(Inputs(RunEnding::kRunning, std::nullopt, o.started_at)))) {
      o.result = host;
      o.crash = host;
      o.crash += ".crash";
      PrepareCrashVariant(o);
    } else {
      Log("result file {} cannot be written", config.result_file);
    }
  }
  if (!config.progress_file.empty() && OutputFile("progress file", config.progress_file, &host) &&
      !Progress().Open(host)) {
    Log("progress file {} cannot be opened", config.progress_file);
  }
}

void StageReached(const std::string& stage) {
  Record().SetStage(stage);
  Outputs& o = State();
  std::lock_guard lock(o.mu);
  if (o.result.empty()) return;
  // A run killed outright leaves the stage it had reached.
  if (!WriteResultFile(o.result, ResultJson(Inputs(RunEnding::kRunning, std::nullopt, o.started_at)))) {
    Log("result file {} cannot be written", o.result.string());
  }
  PrepareCrashVariant(o);
}

void EndRunOutputs(int32_t exit_code, bool initialized) {
  Progress().Close();
  const global_config::GlobalConfig& config = global_config::Config();
  Outputs& o = State();
  std::lock_guard lock(o.mu);
  if (o.started_at == 0) o.started_at = UnixNow();
  if (o.result.empty() && !config.result_file.empty() && !OutputFile("result file", config.result_file, &o.result)) {
    o.result.clear();
  }
  if (o.result.empty()) return;
  platform::SetCrashRename("", "");
  if (!o.crash.empty()) {
    std::error_code ec;
    fs::remove(o.crash, ec);
  }
  // Every front end marks the run cancelled when it ends, after a failure
  // too: a driver that ran says itself whether a cancel ended it; a run
  // whose driver never started (a window closed at its first card) was
  // cancelled when it is marked so. The complete card without the driver
  // is an engine that was installed already.
  const RunSnapshot run = Record().Snapshot();
  const bool completed = run.stage == "complete" || ThisRun().ui_card_state() == 3;
  const bool cancelled = run.stage == "not_started" ? ThisRun().install_cancelled() : run.ended_by_cancel;
  RunEnding ending = RunEnding::kSuccess;
  if (!initialized) {
    ending = ThisRun().error_code() == global_config::kErrorAnotherInstaller ? RunEnding::kAnotherInstallerRunning
                                                                             : RunEnding::kSelfUpdateStarted;
  } else if (exit_code != 0 || !completed) {
    ending = cancelled ? RunEnding::kCancelled : RunEnding::kFailure;
  }
  if (!WriteResultFile(o.result, ResultJson(Inputs(ending, exit_code, o.started_at)))) {
    Log("result file {} cannot be written", config.result_file);
  }
}

}  // namespace impl
