#include "impl/install_impl.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/archive/archive.h"
#include "common/archive/archive_library_resource.h"
#include "common/logger.h"
#include "common/process_util.h"
#include "common/product_settings.h"
#include "global_config/error_code.h"
#include "global_config/global_config.h"
#include "global_config/run_state.h"
#include "impl/file_md5.h"
#include "impl/install_journal.h"
#include "impl/run_record.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace impl {

namespace fs = std::filesystem;
using common::ProductSettings;
using global_config::ThisRun;
using platform::Hive;

namespace {

constexpr int kUnzipAttempts = 3;

// The last element of a Windows path.
std::string FileNameOf(std::string_view path) {
  // Both separators count, so "C:\a/b.7z" gives "b.7z"; a path without one comes back whole, and
  // one that ends in a separator gives an empty name.
  const size_t at = path.find_last_of("\\/");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// Stops at the first absent path and names it in missing, which stays untouched when all are
// there. A path whose lookup fails counts as absent.
bool AllExist(const std::vector<std::string>& paths, std::string* missing) {
  for (const std::string& p : paths) {
    std::error_code ec;
    if (!fs::exists(platform::HostPath(p), ec)) {
      *missing = p;
      return false;
    }
  }
  return true;
}

// Writes the library's bytes; 0 or a Windows error number.
long WriteLibrary(const std::string& windows_path) {
  const fs::path file = platform::HostPath(windows_path);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return platform::ErrnoToWinError(ec.value());
  std::vector<uint8_t> bytes;
  if (!common::CarriedArchiveLibrary(&bytes)) return platform::kErrorBadFormat;
  if (bytes.empty()) return 0;
  // A fresh file rather than rewriting one another process may have mapped.
  fs::remove(file, ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return platform::ErrnoToWinError(errno ? errno : EACCES);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return platform::kErrorWriteFault;
  return 0;
}

void ExtractWithLibrary(const std::string& library, const std::string& package, const std::string& folder) {
  common::ArchiveLibrary lib(platform::HostPathFromText(library));
  common::ExtractArchive(lib, platform::HostPathFromText(package), platform::HostPathFromText(folder));
}

}  // namespace

int64_t NowTicks() {
  using namespace std::chrono;
  // Counts in units of 100 ns, so one second is 10,000,000 ticks. Install start and duration are
  // both kept in this unit.
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

InstallImpl::InstallImpl(std::weak_ptr<IInstallNotify> notify)
    : notify_(std::move(notify)),
      library_path_(platform::JoinPath(ProductSettings::Instance().TempFolder(common::kTempInstallResources),
                                       "7za.dll")),
      extractor_(ExtractWithLibrary) {}

InstallImpl::~InstallImpl() = default;

// "start" passes even when a cancel is already set, and it sets started_, without which
// Install::Stop does nothing. Later stages are dropped once the run is cancelled, "error"
// included, so a cancelled run records no duration either.
void InstallImpl::Notify(InstallProgress progress) {
  if (progress.stage == "start") {
    started_ = true;
    ThisRun().set_install_start_tick(NowTicks());
  } else if (ThisRun().install_cancelled()) {
    return;
  }
  Deliver(std::move(progress));
}

// Goes past the cancel test in Notify: a cancel that comes too late still ends in a complete
// install, and the front end has to hear of it.
void InstallImpl::NotifyComplete() { Deliver(StageProgress("complete")); }

void InstallImpl::Deliver(InstallProgress progress) {
  if (progress.stage == "complete" || progress.stage == "error") {
    // Set before the front end is called, so it can read the duration from its handler, and set
    // even when no front end is left.
    ThisRun().set_install_duration(NowTicks() - ThisRun().install_start_tick());
  }
  if (std::shared_ptr<IInstallNotify> front_end = notify_.lock()) front_end->OnInstallNotify(std::move(progress));
}

int32_t InstallImpl::InstallError(int32_t code, std::string_view message) {
  Log("InstallError: {}", message);
  ok_ = false;
  // A failed install leaves no product registration behind.
  ProductSettings::DeleteKeyTree(ProductSettings::Instance().product_key());
  ThisRun().set_product_key_removed(true);
  if (code != kKeepErrorCode) ThisRun().set_error_code(code);
  Notify(StageProgress("error"));
  return ThisRun().error_code();
}

bool InstallImpl::Release7za() {
  const long result = WriteLibrary(library_path_);
  if (result != 0) {
    ThisRun().RecordError(global_config::kErrorReleaseLibrary,
                          {.detail_0 = static_cast<int32_t>(result), .message = library_path_});
    Log("release 7za fail, error {}, {}", result, library_path_);
    return false;
  }
  return WaitForFileLanded({library_path_});
}

// Six looks in all, one second between them, so a missing file costs about five seconds before the
// run fails. The error names the first path absent at the last look.
bool InstallImpl::WaitForFileLanded(const std::vector<std::string>& paths) {
  std::string missing;
  for (int i = 0; i < 5; ++i) {
    if (AllExist(paths, &missing)) return true;
    platform::SleepMs(1000);
  }
  if (AllExist(paths, &missing)) return true;
  return FileNeverLanded(missing);
}

// Always false, so that a caller can record the error and fail in one return statement. Only the
// file name is recorded, not its folder.
bool InstallImpl::FileNeverLanded(const std::string& path) {
  ThisRun().RecordError(global_config::kErrorFileMissing, {.message = FileNameOf(path)});
  Log("file not found, {}", ThisRun().error().error_message);
  return false;
}

// The component name goes into the path unchecked here; RequestCompInfo has already refused lists
// with names that are not plain file names. The same holds for ExtractionFolder.
std::string InstallImpl::PackageFile(const data::Component& component) {
  return platform::JoinPath(global_config::Config().download_directory, component.name + ".7z");
}

std::string InstallImpl::ExtractionFolder(const data::Component& component) {
  return platform::JoinPath(platform::JoinPath(global_config::Config().data_path, "Component"), component.name);
}

// Remembers size and modification time of a package whose digest has just matched. If either
// cannot be read no stamp is stored, and the next check hashes the file again.
void InstallImpl::MarkVerified(const std::string& package_file) {
  const fs::path file = platform::HostPath(package_file);
  std::error_code ec;
  FileStamp stamp;
  stamp.size = fs::file_size(file, ec);
  if (ec) return;
  stamp.mtime = fs::last_write_time(file, ec).time_since_epoch().count();
  if (ec) return;
  verified_[package_file] = stamp;
}

bool InstallImpl::CheckPackageDigest(const data::Component& component) {
  const std::string package = PackageFile(component);
  const fs::path file = platform::HostPath(package);
  if (auto it = verified_.find(package); it != verified_.end()) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    const int64_t mtime = ec ? 0 : fs::last_write_time(file, ec).time_since_epoch().count();
    if (!ec && size == it->second.size && mtime == it->second.mtime) {
      Record().SetDigestChecked(component.name, true);
      return true;
    }
  }
  // A package is never extracted, nor its setup run, unless its bytes are
  // the ones the update service described.
  const std::optional<std::string> md5 = FileMd5(file);
  if (md5 && SameDigest(*md5, component.md5)) {
    MarkVerified(package);
    Record().SetDigestChecked(component.name, true);
    return true;
  }
  std::error_code ec;
  Log("compare md5 fail, local md5 {}, expect md5 {}", md5.value_or(""), component.md5);
  ThisRun().RecordError(
      global_config::kErrorPackageDigest,
      {.detail_0 = fs::exists(file, ec) ? 1 : 0, .message = component.url, .message_1 = md5.value_or("")});
  return false;
}

bool InstallImpl::InstallComps() {
  global_config::GlobalConfig& config = global_config::Config();
  int64_t index = 0;
  for (const data::Component& component : components_) {
    ++index;
    const auto start = std::chrono::steady_clock::now();
    ThisRun().set_current_component(component.name);
    OnInstallProgress(index, component.type);
    Log("start install {}", component.name);
    if (!CheckPackageDigest(component)) return false;
    const std::string folder = ExtractionFolder(component);
    journal::Started("extract", component.name);
    if (!UnzipComponent(component, folder)) return false;
    journal::Finished("extract", component.name);
    Log("extract file success");
    if (!VerifyPackageFiles(component, folder)) return false;
    journal::Started("setup", component.name);
    if (!ExecuteSetup(folder)) return false;
    journal::Finished("setup", component.name);
    Log("execute setup success");
    if (config.install_ui == 1) {
      std::error_code ec;
      fs::remove(platform::HostPath(PackageFile(component)), ec);
    }
    Record().SetInstallSeconds(component.name,
                               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    Log("install success {}", component.name);
  }
  ThisRun().set_current_component("");
  return true;
}

bool InstallImpl::UnzipComponent(const data::Component& component, const std::string& folder) {
  const std::string library = platform::HostPathText(platform::HostPath(library_path_));
  const std::string package = platform::HostPathText(platform::HostPath(PackageFile(component)));
  const fs::path target_path = platform::HostPath(folder);
  const std::string target = platform::HostPathText(target_path);
  bool failed_before = false;
  for (int attempt = 1; attempt <= kUnzipAttempts; ++attempt) {
    std::error_code ec;
    fs::remove_all(target_path, ec);  // a failed removal shows in the extraction
    try {
      extractor_(library, package, target);
      if (failed_before) {
        // The package did install: a retry that succeeds leaves no failure
        // code behind for a run that then completes.
        ThisRun().RecordError(global_config::kErrorNone, {.detail_0 = 0});
        Log("UnzipComponent: extraction succeeded on attempt {}", attempt);
      }
      return true;
    } catch (const common::ArchiveError& e) {
      failed_before = true;
      ThisRun().RecordError(global_config::kErrorExtract, {.detail_0 = e.code()});
      Log("UnzipComponent: extract file fail, error code: {}, error message: {}", e.code(), e.what());
    }
  }
  return false;
}

// Only the store component has a known set of files to wait for; other types pass at once.
bool InstallImpl::VerifyPackageFiles(const data::Component& component, const std::string& folder) {
  if (component.type != common::kComponentStore) return true;
  return WaitForFileLanded({platform::JoinPath(folder, "VelnoraLauncher.exe"),
                            platform::JoinPath(folder, "Uninstall.exe"),
                            platform::JoinPath(folder, "resources\\icon\\apk.ico")});
}

std::map<std::string, std::string> InstallImpl::SetupArguments(int32_t create_service) {
  std::map<std::string, std::string> args = {
      {"install", "1"}, {"no-create-desktop-link", "1"}, {"no-create-start-menu-link", "1"}};
  // Added only for 0; any other value leaves the argument out altogether.
  if (create_service == 0) args["no-create-service"] = "";
  return args;
}

bool InstallImpl::ExecuteSetup(const std::string& folder) {
  global_config::GlobalConfig& config = global_config::Config();
  const std::string parameters = common::BuildCommandLine(SetupArguments(config.create_service));
  const int32_t result = common::RunProcess(platform::JoinPath(folder, "Setup.exe"), parameters, true, "");
  // Any nonzero result of the setup program fails the install, and the number is kept as detail_0.
  if (result != 0) {
    ThisRun().RecordError(global_config::kErrorSetup, {.detail_0 = result});
    Log("ExecuteSetup: execute setup fail, result {}", result);
    return false;
  }
  return true;
}

bool InstallImpl::SetPreRegistry() {
  const global_config::GlobalConfig& config = global_config::Config();
  const std::string& key = ProductSettings::Instance().product_key();
  // Both values are written even if the first fails; InstallError removes the whole key
  // afterwards.
  const bool path_ok = ProductSettings::RegSetString(Hive::kLocalMachine, key, "InstallPath", config.install_path);
  const bool data_ok = ProductSettings::RegSetString(Hive::kLocalMachine, key, "VelnoraData", config.data_path);
  return path_ok && data_ok;
}

bool InstallImpl::SetPostRegistry() {
  const global_config::GlobalConfig& config = global_config::Config();
  const std::string& key = ProductSettings::Instance().product_key();
  // Written after the setup programs succeeded, so a version in the registry stands for installed
  // components. The value comes from the component list, which RequestCompInfo must have read
  // first.
  if (!ProductSettings::RegSetString(Hive::kLocalMachine, key, "Version", config.velnora_main_version)) return false;
  return ProductSettings::RegSetString(Hive::kLocalMachine, key, "ExperimentId", config.exp_id);
}

}  // namespace impl
