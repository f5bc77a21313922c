// The diagnosis package a user sends with feedback: a machine summary
// (diagnosis.log) and copies of the log files of the installer, the engine
// and its components, gathered flat into one folder, compressed into a 7z
// archive with the 7-Zip library and uploaded to the log-collection
// service. Paths are Windows paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace feedback {

// Copies are never made of files this large or larger (50 MiB).
inline constexpr uint64_t kDiagnosisFileLimit = 52428800;

// Writes diagnosis.log (created or truncated) into folder: CPU, OS
// version, the distinct display adapters, the product's and components'
// versions, the device identifier and the channel id.
void WriteDiagnosisLog(const std::string& folder);

// Copies the log files of source (one file, or a folder walked to its
// depth) into folder as "<tag><file name>": names ending in ".log" or
// ".xlog", or starting with "logcatd" or "tombstone". Links are never
// followed (the source itself neither), and files of kDiagnosisFileLimit
// bytes or more are skipped. A missing source does nothing.
void CollectFolder(const std::string& tag, const std::string& source, const std::string& folder);

// Builds <archive folder>\VelnoraDiagnosis (removing a stale one first),
// writes diagnosis.log, collects every log source and the extra files
// (regular files under the limit, under their own names), compresses the
// folder into archive_path and removes the folder. Failures are logged; no
// archive then exists.
void CollectDiagnosis(const std::string& archive_path, const std::vector<std::string>& extra_files);

// Uploads the archive as a multipart form to the log-collection host under
// remote_path, then deletes it whatever the outcome. Nothing happens when
// the archive does not exist.
void UploadDiagnosis(const std::string& remote_path, const std::string& archive_path);

// The folder the collection is built in for an archive path.
std::string DiagnosisFolder(const std::string& archive_path);

}  // namespace feedback
