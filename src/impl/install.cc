#include "impl/install.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/http/http_winhttp.h"
#include "common/logger.h"
#include "common/oem_counter.h"
#include "common/product_settings.h"
#include "common/service_settings.h"
#include "devar/devar.h"
#include "global_config/error_code.h"
#include "global_config/global_config.h"
#include "global_config/run_state.h"
#include "impl/bundle.h"
#include "impl/component_name.h"
#include "impl/download_doctor.h"
#include "impl/file_md5.h"
#include "impl/install_journal.h"
#include "impl/install_state_report.h"
#include "impl/progress_file.h"
#include "impl/run_outputs.h"
#include "impl/run_record.h"
#include "platform/admin_only.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "toast/toast.h"
#include "tool/client_update_fetcher.h"
#include "tool/shell_integration.h"

namespace impl {

namespace fs = std::filesystem;
using common::ProductSettings;
using global_config::Config;
using global_config::GlobalConfig;
using global_config::ThisRun;

namespace {

constexpr char kProductDisplayName[] = "MorvaneQovira";

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Which components this install keeps (list order kept).
bool Keep(const data::Component& c, const GlobalConfig& config) {
  if (config.full_install) return true;
  switch (c.type) {
    case common::kComponentStore: return true;
    case common::kComponentBox:
    case common::kComponentImage: return config.engine_type == 1;
    case common::kComponentLumaRuntime: return config.engine_type == 2 || config.client_type == 4;
    default: return false;
  }
}

// The answer names files and folders through its component names; one that
// is not a plain file name makes the whole answer unusable.
bool NamesAreSafe(const data::ClientUpdateInfo& info) {
  for (const data::Component& c : info.components) {
    if (!IsSafeComponentName(c.name)) {
      Log("refused component name \"{}\": not a plain file name", c.name);
      return false;
    }
  }
  return true;
}

// An elevated install downloads into, extracts into and runs setup
// programs from these folders, and the store later loads libraries from the
// install folder: one another user can change (a download folder from the
// command line, an install path picked in a home) would let that user swap
// what root runs. Each must be administrators' alone, or be made in such a
// folder.
bool FoldersAreAdministrators(GlobalConfig& config) {
  if (!platform::IsElevated()) return true;
  const std::pair<const char*, const std::string*> folders[] = {
      {"download folder", &config.download_directory},
      {"data folder", &config.data_path},
      {"install folder", &config.install_path},
  };
  for (const auto& [what, path] : folders) {
    std::string why;
    if (!platform::OnlyAdministratorsCanChangeOrMake(platform::HostPath(*path), &why)) {
      Log("refused {} {}: {}", what, *path, why);
      ThisRun().RecordError(global_config::kErrorUntrustedFolder, {.message = *path});
      return false;
    }
  }
  return true;
}

}  // namespace

Install::Install(std::weak_ptr<IInstallNotify> notify) : InstallImpl(std::move(notify)) {}

Install::~Install() {
  Stop();
  std::lock_guard<std::mutex> lock(devar_mu_);
  devar_.reset();
}

int32_t Install::Run() {
  GlobalConfig& config = Config();
  if (const std::optional<std::string> earlier = journal::Read()) {
    Log("install journal of an earlier run: {}", *earlier);
  }
  stage_ = kNotStarted;
  Notify(StageProgress("start"));
  StageReached("start");
  Progress().Step(StepOf("start", "", 0, 0, 0));
  if (!FoldersAreAdministrators(config)) return InstallError(kKeepErrorCode, "folder others can change");
  if (std::string why; !config.bundle.empty() && !bundle::BundleIsAdministrators(config.bundle, &why)) {
    Log("refused bundle {}: {}", config.bundle, why);
    ThisRun().RecordError(global_config::kErrorUntrustedFolder, {.message = config.bundle});
    return InstallError(kKeepErrorCode, "bundle folder others can change");
  }
  if (config.show_install_tips) {
    toast::ShowToast(fmt::format("{}开始下载", kProductDisplayName),
                     fmt::format("{}将为您在电脑上启动手机软件，请稍候", kProductDisplayName));
  }
  if (config.install_action < 2) {
    const int32_t result = DownloadStage();
    if (!ok_) return result;
    if (!config.make_bundle.empty() &&
        (!update_info_ || !bundle::WriteBundle(config.make_bundle, *update_info_, components_))) {
      ThisRun().RecordError(global_config::kErrorBundleWrite, {.message = config.make_bundle});
      return InstallError(kKeepErrorCode, "bundle not written");
    }
  }
  if (config.install_action == 0 || config.install_action == 2) {
    // A cancel before the install stage begins ends the run like a
    // cancelled download: the product never landed.
    if (ThisRun().install_cancelled()) {
      Log("install cancelled before the install stage");
      FileNeverLanded(components_.empty() ? std::string("VelnoraLauncher.exe") : PackageFile(components_.front()));
      return InstallError(kKeepErrorCode, "install cancelled");
    }
    const int32_t result = InstallStage();
    if (!ok_) return result;
  }
  stage_ = kFinished;
  // A cancel that came once the install stage had begun is too late to
  // undo what the setup programs did: the product is in place and
  // registered, so the run completes and the front end finishes it (links,
  // store client) rather than leave a half install behind.
  if (ThisRun().install_cancelled()) Log("cancel came too late, the install is complete");
  StageReached("complete");
  // The front end finishes the install (shortcuts, store client); the
  // journal is cleared once it has.
  journal::Started("front_end");
  Progress().Step(StepOf("complete", "", 100, total_size_, total_size_));
  NotifyComplete();
  return 0;
}

int32_t Install::DownloadStage() {
  stage_ = kDownloadStage;
  StageReached("download");
  ReportInstallState("INIT");
  if (!RequestCompInfo()) return InstallError(kKeepErrorCode, "request compinfo fail");
  Log("request compinfo success");
  if (!Download()) return InstallError(kKeepErrorCode, "download fail");
  Log("download success");
  ReportInstallState("complete");
  return 0;
}

int32_t Install::InstallStage() {
  GlobalConfig& config = Config();
  stage_ = kInstallStage;
  StageReached("install");
  Log("BeginInstall: install stage");
  ReportInstallState("BeginInstall");
  if (!RequestCompInfo()) return InstallError(kKeepErrorCode, "request compinfo fail");
  // Install-only from a bundle: no download stage brought the packages, so
  // they come out of the bundle here, each checked against its manifest,
  // before anything is installed.
  if (!config.bundle.empty() && config.install_action == 2 && !Download()) {
    return InstallError(kKeepErrorCode, "bundle packages not taken");
  }
  journal::Begin();
  journal::Started("registry_before");
  if (!SetPreRegistry()) return InstallError(global_config::kErrorRegistry, "set pre registery fail");
  journal::Finished("registry_before");
  Log("set pre registery success");
  ReportInstallState("Installing");
  if (!Release7za()) return InstallError(kKeepErrorCode, "release 7za fail");
  if (!InstallComps()) return InstallError(kKeepErrorCode, "install comps fail");
  Log("install comps success");
  journal::Started("registry_after");
  if (!SetPostRegistry()) return InstallError(global_config::kErrorRegistry, "set post registery fail");
  journal::Finished("registry_after");
  Log("set post registery success");
  journal::Started("shell_entries");
  tool::WriteShellEntries();
  journal::Finished("shell_entries");
  const ProductSettings& settings = ProductSettings::Instance();
  const uint64_t auto_start = config.auto_start_market != 0 ? 1 : 0;
  ProductSettings::RegSetQword(platform::Hive::kLocalMachine, settings.StoreSettingsKey(), "VelnoraAutoStartSwitch",
                               auto_start);
  ProductSettings::RegSetQword(platform::Hive::kLocalMachine, settings.StoreSettingsKey(), "AppStoreAutoStartSwitch",
                               auto_start);
  ReportInstallState("Installed");
  if (used_cached_list_) oem_table_.Delete(oem::OemTable::CacheKey(config.channel_id));
  oem::MarkOem("qvr");
  return 0;
}

bool Install::RequestCompInfo() {
  if (!components_.empty()) return true;
  GlobalConfig& config = Config();
  const bool for_product = !config.sdk_product.empty();
  std::optional<data::ClientUpdateInfo> info;
  if (!config.bundle.empty()) {
    info = BundleAnswer();
  } else if (stage_ == kDownloadStage) {
    if (for_product) info = oem_table_.ReadClientUpdateInfo(config.channel_id);
    if (!info) {
      info = tool::RequestClientUpdateInfo();
      // A list that came through the second transport is a list: the code of
      // the failed first attempt must not become the result of an install
      // that then completes.
      if (info && ThisRun().error_code() == global_config::kErrorUpdateRequest) {
        Log("update info came through the second transport, clearing code 1");
        ThisRun().ClearError();
      }
      if (!info && ThisRun().error_code() == global_config::kErrorUpdateRequest) {
        // The second transport's status, else the first's.
        const global_config::ErrorRecord e = ThisRun().error();
        DiagnoseFailedRequest(tool::ClientUpdateUrl(), e.detail_code_2 > 0 ? e.detail_code_2 : e.detail_code_0);
      }
      if (info && for_product && NamesAreSafe(*info)) oem_table_.WriteClientUpdateInfo(config.channel_id, *info);
    }
  } else {
    if (for_product) {
      info = oem_table_.ReadClientUpdateInfo(config.channel_id);
      used_cached_list_ = info.has_value();
    }
    if (!info) {
      Log("no cached component list for channel {}", config.channel_id);
      // Without a list nothing can be installed; the run must not end as a
      // success.
      if (ThisRun().error_code() == global_config::kErrorNone) ThisRun().RecordError(global_config::kErrorUpdateAnswer);
    }
  }
  if (!info) return false;
  if (!NamesAreSafe(*info)) {
    ThisRun().RecordError(global_config::kErrorUpdateAnswer);
    return false;
  }
  // The packages' hosts are the content hosts the extra CA may vouch for.
  for (const data::Component& c : info->components) common::TrustContentHost(c.url);
  config.velnora_main_version = info->version;
  components_.clear();
  total_size_ = 0;
  std::vector<ComponentRecord> records;
  for (const data::Component& c : info->components) {
    if (!Keep(c, config)) continue;
    components_.push_back(c);
    total_size_ += c.size;
    ComponentRecord& record = records.emplace_back();
    record.name = c.name;
    record.version = c.version;
    record.type = c.type;
    record.bytes = c.size;
  }
  Record().SetComponents(std::move(records));
  update_info_ = std::move(info);
  return true;
}

std::optional<data::ClientUpdateInfo> Install::BundleAnswer() {
  bundle::Fault fault;
  std::optional<data::ClientUpdateInfo> info = bundle::ReadAnswer(Config().bundle, &fault);
  // A bundle file that is missing or changed fails the way a corrupt
  // download does.
  if (!info) {
    ThisRun().RecordError(global_config::kErrorPackageDigest,
                          {.detail_0 = fault.exists ? 1 : 0, .message = fault.file, .message_1 = fault.md5});
  }
  return info;
}

bool Install::Download() {
  GlobalConfig& config = Config();
  {
    std::lock_guard<std::mutex> lock(devar_mu_);
    if (!devar_) {
      devar_ = std::make_unique<devar::Devar>();
      devar::DownloadOptions& options = devar_->options();
      options.ca_file = common::TrustedCaFile();
      // A connection that stalls is cut and its slice retried; a server that
      // stalls every connection ends the download with a failure.
      options.network_conn_timeout = static_cast<int32_t>(common::HttpConnectTimeoutMs());
      options.min_speed = 1;
      options.min_speed_duration = static_cast<int32_t>(common::HttpStallSeconds());
      if (!config.result_file.empty()) {
        options.verbose_callback = [this](const std::string& line) { OnDownloaderLine(line); };
      }
    }
    if (devar_->state() == devar::DownloadState::STOPPED) {
      const int processors = static_cast<int>(std::thread::hardware_concurrency());
      if (processors >= 1 && processors <= 100) {
        devar_->setThreadNumber(processors);
      } else if (processors < 1) {
        devar_->setThreadNumber(1);
      }
    }
    Record().SetConnections(devar_->options().thread_number);
  }
  // The plain fallback download writes only into an existing folder.
  std::error_code folder_error;
  fs::create_directories(platform::HostPath(config.download_directory), folder_error);
  for (const data::Component& component : components_) {
    if (ThisRun().install_cancelled()) return FileNeverLanded(PackageFile(component));
    Log("start download {}", component.name);
    ThisRun().set_current_component(component.name);
    const std::string file = PackageFile(component);
    const fs::path host = platform::HostPath(file);
    std::error_code ec;
    if (fs::exists(host, ec)) {
      const std::optional<std::string> md5 = FileMd5(host);
      if (md5 && SameDigest(*md5, component.md5)) {
        Log("already download md5 {}", *md5);
        MarkVerified(file);
        Record().SetSource(component.name, "already_present");
        Record().SetDigestChecked(component.name, true);
        OnDownloadProgress(100, component.size, component.type);
        downloaded_size_ += component.size;
        continue;
      }
      fs::remove(host, ec);
    }
    if (!config.bundle.empty()) {
      if (!CopyFromBundle(file, component)) return false;
    } else {
      const auto start = std::chrono::steady_clock::now();
      const bool downloaded = DoDownload(file, component);
      Record().AddDownloadSeconds(component.name, SecondsSince(start));
      if (!downloaded) return false;
      Record().AddReceivedBytes(component.size - std::min<uint64_t>(component.size, resumed_bytes_));
    }
    if (!CheckPackageDigest(component)) {
      if (config.bundle.empty()) {
        std::error_code size_error;
        const auto received = fs::file_size(host, size_error);
        DiagnoseFailedDownload(component, file, size_error ? -1 : static_cast<int64_t>(received));
      }
      return false;
    }
    downloaded_size_ += component.size;
    const double overall =
        total_size_ > 0 ? static_cast<double>(downloaded_size_) * 100.0 / static_cast<double>(total_size_) : 100;
    Progress().Step(StepOf("download", component.name, overall, downloaded_size_, total_size_));
    Log("download success {}", component.name);
  }
  ReportInstallState("active", 100, std::to_string(total_size_), std::to_string(total_size_));
  ThisRun().set_current_component("");
  return true;
}

bool Install::DoDownload(const std::string& file, const data::Component& component) {
  const uint64_t size = component.size;
  const int32_t type = component.type;
  std::shared_future<devar::Result> done;
  {
    std::lock_guard<std::mutex> lock(devar_mu_);
    // Checked under the lock Stop takes, so a cancel either sees this
    // download running or keeps it from starting.
    if (ThisRun().install_cancelled()) return FileNeverLanded(file);
    resumed_bytes_ = 0;
    done = devar_->start(component.url, file, {}, [this, size, type](int64_t total, int64_t downloaded) {
      const double percent = total > 0 ? static_cast<double>(downloaded) * 100.0 / static_cast<double>(total) : 0;
      OnDownloadProgress(percent, size, type);
    });
  }
  const devar::Result result = done.get();
  Record().SetDownloaderResult(component.name, static_cast<int32_t>(result));
  Record().SetSource(component.name, "downloaded");
  if (result == devar::Result::CANCELED && ThisRun().install_cancelled()) {
    // Ended on request: the partial files stay for the next run to resume.
    // The package never came, which is what the run ends with.
    Log("download cancelled {}", component.name);
    return FileNeverLanded(file);
  }
  if (result == devar::Result::ALREADY_DOWNLOADING) {
    // Another downloader holds the file: a second download beside it would
    // write the same file twice, so there is no fallback here.
    ThisRun().RecordError(global_config::kErrorDownload, {.detail_0 = static_cast<int32_t>(result)});
    Log("{} is being downloaded by another downloader", file);
    return false;
  }
  if (result != devar::Result::SUCCESSED && result != devar::Result::CANCELED) {
    ThisRun().RecordError(global_config::kErrorDownload, {.detail_0 = static_cast<int32_t>(result)});
    Log("curl download error, code: {}", static_cast<int32_t>(result));
    const fs::path host = platform::HostPath(file);
    std::error_code ec;
    fs::remove(host, ec);
    const common::HttpResponse response = common::WinHttpDownload(
        component.url, file, [this, size, type](double percent) { OnDownloadProgress(percent, size, type); });
    if (response.http_code > 399 || response.error_code != 0) {
      ThisRun().RecordError(global_config::kErrorDownload,
                            {.detail_1 = response.error_code, .detail_2 = response.http_code});
      Log("winhttp download error, httpcode {}, errorcode {}", response.http_code, response.error_code);
      DiagnoseFailedDownload(component, file, -1);
      return false;
    }
    ThisRun().RecordError(global_config::kErrorNone, {.detail_0 = 0});
    Record().SetSource(component.name, "fallback");
    resumed_bytes_ = 0;
    // The downloader's resume state belongs to the failed attempt.
    std::lock_guard<std::mutex> lock(devar_mu_);
    if (!devar_->DiscardResumeFiles(file)) Log("resume files of {} not removed", file);
  }
  return WaitForFileLanded({file});
}

bool Install::CopyFromBundle(const std::string& file, const data::Component& component) {
  Record().SetSource(component.name, "bundle");
  bundle::Fault fault;
  if (!bundle::CopyPackage(Config().bundle, component, file, &fault)) {
    ThisRun().RecordError(global_config::kErrorPackageDigest,
                          {.detail_0 = fault.exists ? 1 : 0, .message = fault.file, .message_1 = fault.md5});
    return false;
  }
  MarkVerified(file);
  OnDownloadProgress(100, component.size, component.type);
  return true;
}

void Install::OnDownloaderLine(const std::string& line) {
  constexpr std::string_view kRetry = "Re-download slice<";
  constexpr std::string_view kResumed = "Resumed bytes: ";
  if (line.starts_with(kRetry)) {
    Record().AddRetry();
  } else if (line.starts_with(kResumed)) {
    const uint64_t bytes = std::strtoull(line.c_str() + kResumed.size(), nullptr, 10);
    resumed_bytes_ = bytes;
    Record().AddResumedBytes(bytes);
  }
}

void Install::Stop() {
  if (!started_) return;
  std::lock_guard<std::mutex> lock(devar_mu_);
  if (devar_ && devar_->state() != devar::DownloadState::STOPPED) devar_->stop();
}

int32_t Install::Pause() {
  std::lock_guard<std::mutex> lock(devar_mu_);
  if (!devar_) return 0;
  const devar::DownloadState previous = devar_->state();
  if (previous == devar::DownloadState::DOWNLOADING) devar_->pause();
  Log("download paused, previous state {}", static_cast<int32_t>(previous));
  return static_cast<int32_t>(previous);
}

int32_t Install::Resume() {
  std::lock_guard<std::mutex> lock(devar_mu_);
  if (!devar_) return 0;
  const devar::DownloadState previous = devar_->state();
  if (previous == devar::DownloadState::PAUSED) devar_->resume();
  Log("download resumed, previous state {}", static_cast<int32_t>(previous));
  return static_cast<int32_t>(previous);
}

int32_t Install::InstallError(int32_t code, std::string_view message) {
  Record().SetEndedByCancel(ThisRun().install_cancelled());
  Progress().Step(StepOf("error", ThisRun().current_component(), 0, downloaded_size_.load(), total_size_));
  ReportInstallState(stage_ == kDownloadStage ? "error" : "InstallError");
  stage_ = kFinished;
  return InstallImpl::InstallError(code, message);
}

void Install::OnDownloadProgress(double percent, uint64_t size, int32_t type) {
  if (ThisRun().install_cancelled()) return;
  const double done = percent / 100.0 * static_cast<double>(size) + static_cast<double>(downloaded_size_.load());
  const double overall = total_size_ > 0 ? done / static_cast<double>(total_size_) * 100.0 : 0;
  Progress().Step(
      StepOf("download", ThisRun().current_component(), overall, static_cast<uint64_t>(done), total_size_));
  {
    // One rate limit for the whole process; the very first call only starts
    // the clock.
    static std::mutex mu;
    static std::optional<std::chrono::steady_clock::time_point> last;
    std::lock_guard<std::mutex> lock(mu);
    const auto now = std::chrono::steady_clock::now();
    if (!last) {
      last = now;
      return;
    }
    if (now - *last < std::chrono::milliseconds(500)) return;
    last = now;
  }
  InstallProgress progress = StageProgress("download");
  progress.component_type = type;
  progress.percent = overall;
  Notify(std::move(progress));
  ReportInstallState("active", overall, std::to_string(static_cast<uint64_t>(done)), std::to_string(total_size_));
}

void Install::OnInstallProgress(int64_t index, int32_t type) {
  if (ThisRun().install_cancelled()) return;
  const int64_t count = static_cast<int64_t>(components_.size());
  const double percent = count > 0 ? static_cast<double>(index) / static_cast<double>(count) * 100.0 : 0;
  Progress().Step(StepOf("install", ThisRun().current_component(), percent, total_size_, total_size_));
  InstallProgress progress = StageProgress("install");
  progress.component_type = type;
  progress.percent = percent;
  progress.component_count = count;
  Notify(std::move(progress));
}

void Install::ReportInstallState(std::string_view status, double percent, std::string_view completed,
                                 std::string_view total) {
  const GlobalConfig& config = Config();
  if (config.install_action == 1) {
    StoreAndSend(PredownloadRecord(config.sdk_product, status, percent, completed, total));
    return;
  }
  for (common::InstallStateRecord& record : common::AllInstallStates()) {
    if (!record.installing_market.value_or(false)) continue;
    record.status = std::string(status);
    record.completed_length = std::string(completed);
    record.total_length = std::string(total);
    record.percent = PercentText(percent);
    StoreAndSend(record);
  }
}

}  // namespace impl
