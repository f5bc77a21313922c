#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/archive/archive.h"
#include "common/logger.h"
#include "common/product_settings.h"
#include "feedback/archive_library.h"
#include "feedback/diagnosis.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace feedback {
namespace {

namespace fs = std::filesystem;
using common::ProductSettings;
using platform::JoinPath;

constexpr char kCollectionName[] = "VelnoraDiagnosis";
constexpr int kRemoveAttempts = 10;

bool IsLogName(const std::string& name) {
  const auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.ends_with(s); };
  // Case matters: "a.log" and "logcatd.txt" match, "a.LOG" does not.
  return ends(".log") || ends(".xlog") || name.starts_with("logcatd") || name.starts_with("tombstone");
}

// Names of the sub-folders of folder, links left out.
std::vector<std::string> SubFolders(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
    out.push_back(platform::HostPathText(entry.path().filename()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Removes the folder, trying again while the file system is busy with it.
bool RemoveFolder(const fs::path& folder) {
  std::error_code ec;
  for (int i = 0; i < kRemoveAttempts; ++i) {
    fs::remove_all(folder, ec);
    if (!ec) return true;
    // These two errors can pass, for example when a file is added or still held during the
    // removal. Any other error ends the attempts at once. The attempts follow each other without a
    // pause.
    if (ec != std::errc::directory_not_empty && ec != std::errc::permission_denied) return false;
  }
  return false;
}

}  // namespace

std::string DiagnosisFolder(const std::string& archive_path) {
  const size_t slash = archive_path.find_last_of("\\/");
  // "C:\t\a.7z" gives "C:\t\VelnoraDiagnosis", so the folder lies beside the archive and not
  // inside what gets compressed.
  return JoinPath(slash == std::string::npos ? std::string() : archive_path.substr(0, slash), kCollectionName);
}

void CollectFolder(const std::string& tag, const std::string& source, const std::string& folder) {
  const fs::path src = platform::HostPath(source);
  const fs::path out = platform::HostPath(folder);
  std::error_code ec;
  const fs::directory_entry root(src, ec);
  if (ec || !root.exists(ec) || root.is_symlink(ec)) return;
  // The folders collected from may be writable by others (a data drive, the
  // engine's logs): each file is opened below the collected folder without
  // following any link and copied from that descriptor, so a file or folder
  // swapped for a link after the listing is never copied.
  if (root.is_regular_file(ec)) {
    const std::string name = platform::HostPathText(src.filename());
    if (IsLogName(name)) {
      platform::CopyFileBelow(src.parent_path(), src.filename(), out / platform::HostPathFromText(tag + name),
                              kDiagnosisFileLimit);
    }
    return;
  }
  if (!root.is_directory(ec)) return;
  // Links to folders are not entered (the default), links to files not copied.
  for (fs::recursive_directory_iterator it(src, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = platform::HostPathText(it->path().filename());
    if (!IsLogName(name) || it->is_symlink(ec) || it->is_directory(ec)) continue;
    platform::CopyFileBelow(src, it->path().lexically_relative(src), out / platform::HostPathFromText(tag + name),
                            kDiagnosisFileLimit);
  }
}

void CollectDiagnosis(const std::string& archive_path, const std::vector<std::string>& extra_files) {
  const ProductSettings& settings = ProductSettings::Instance();
  const std::string folder = DiagnosisFolder(archive_path);
  const fs::path host_folder = platform::HostPath(folder);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link standing in the folder's place is noticed
  // even when its target is gone. Removing it deletes the link and not what it points to. Going on
  // with a stale folder would put old files into the new archive.
  if (fs::exists(fs::symlink_status(host_folder, ec)) && !RemoveFolder(host_folder)) {
    Log("remove diagnosis folder fail, {}", folder);
    return;
  }
  fs::create_directories(host_folder, ec);
  if (ec) {
    Log("create diagnosis folder fail, {}, {}", folder, ec.message());
    return;
  }
  WriteDiagnosisLog(folder);

  const std::string data = settings.DataPath();
  const std::string components = JoinPath(data, "Component");
  for (const std::string& name : SubFolders(platform::HostPath(components))) {
    CollectFolder(fmt::format("[setup-{}]", name), JoinPath(JoinPath(components, name), "logs"), folder);
  }
  // Version folders of the engine (1.0.0.1038); links are not followed out.
  static const std::regex kVersion(R"(\d+(\.\d+){3})");
  const std::string engine = settings.ComponentFolder(common::kComponentStore);
  for (const std::string& name : SubFolders(platform::HostPath(engine))) {
    // The whole name must match: four groups of digits such as "1.0.0.1038" pass, "1.0.0" does
    // not.
    if (!std::regex_match(name, kVersion)) continue;
    CollectFolder(fmt::format("[velnora-{}]", name), JoinPath(JoinPath(engine, name), "logs"), folder);
  }
  CollectFolder("[kivo]", JoinPath(settings.ComponentFolder(common::kComponentBox), "logs"), folder);
  CollectFolder("[image]", JoinPath(settings.ComponentFolder(common::kComponentImage), "logs"), folder);
  CollectFolder("[orin]", JoinPath(settings.AppFolder(), "logs"), folder);
  const std::string temp = settings.TempFolder(common::kTempBase);
  CollectFolder("[temp-uninstall]", JoinPath(temp, "uninstall.log"), folder);
  CollectFolder("[temp-launcher]", JoinPath(temp, "launcher.log"), folder);
  CollectFolder("[temp-install]", JoinPath(temp, "velnora_install.log"), folder);
  CollectFolder("[temp-dxdiag]", JoinPath(temp, "VelnoraStore_dxdiag.log"), folder);
  CollectFolder("[render]", JoinPath(platform::TempPath(), "VevozevAvirovar"), folder);
  CollectFolder("[pelta]", JoinPath(JoinPath(data, "pelta_data"), "log"), folder);
  CollectFolder("[cloud_sdk]", JoinPath(platform::TempPath(), "strato_cgsdk"), folder);
  for (const std::string& extra : extra_files) {
    const fs::path file = platform::HostPath(extra);
    // Extra files skip the log name test and get no tag, but the size limit and the opening below
    // the parent folder apply to them too.
    platform::CopyFileBelow(file.parent_path(), file.filename(), host_folder / file.filename(), kDiagnosisFileLimit);
  }

  std::vector<fs::path> files;
  // One level is enough because everything was copied flat. Sorting gives the archive a fixed
  // order.
  for (const auto& entry : fs::directory_iterator(host_folder, ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  try {
    // Kept inside the try so that an ArchiveError from loading the library or from compressing
    // ends in the same handler.
    const common::ArchiveLibrary library(FindArchiveLibrary());
    common::CreateArchive(library, files, platform::HostPath(archive_path));
  } catch (const common::ArchiveError& e) {
    Log("compress diagnosis fail, code {}, {}", e.code(), e.what());
    // Removes a partly written archive. UploadDiagnosis does nothing without an archive, so a
    // broken one is not sent.
    fs::remove(platform::HostPath(archive_path), ec);
  }
  // Reached after a handled archive error as well, so the copied logs do not stay behind in either
  // case.
  RemoveFolder(host_folder);
}

}  // namespace feedback
