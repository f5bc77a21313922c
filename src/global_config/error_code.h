// The installer's error codes (the run state's error_code, and so the
// process exit code) and the detail fields a failing step records with its
// code (RunState::RecordError, run_state.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace global_config {

enum ErrorCode : int32_t {
  kErrorNone = 0,
  // The update-service request failed on both transports; details 0/1 the
  // first transport's HTTP status and error, 2/3 the second's.
  kErrorUpdateRequest = 1,
  // The segmented download failed and the fallback too; detail 0 the
  // downloader's result, 1 the fallback's error, 2 its HTTP status.
  kErrorDownload = 2,
  // The package's setup program failed; detail 0 its exit code or start error.
  kErrorSetup = 3,
  // Writing the registry before or after the install failed.
  kErrorRegistry = 4,
  // Extraction failed; detail 0 the archive library's error code.
  kErrorExtract = 5,
  // The update-service answer was unusable (or no component list exists).
  kErrorUpdateAnswer = 6,
  // A package's MD5 differs; detail 0 whether the file exists (1/0),
  // message its URL, message 1 the computed MD5.
  kErrorPackageDigest = 7,
  // Writing the archive library file failed; detail 0 the system error,
  // message its path.
  kErrorReleaseLibrary = 8,
  // An expected file did not appear; message its file name.
  kErrorFileMissing = 9,
  // Run as administrator with a prefix others can change (named by the
  // environment of the user who elevated it); nothing of it was used.
  kErrorUntrustedPrefix = 10,
  // Run as administrator with a download, data or install folder others
  // can change; message the folder.
  kErrorUntrustedFolder = 11,
  // --make-bundle: the bundle's answer or manifest could not be written;
  // message the bundle folder.
  kErrorBundleWrite = 12,
  // Another installer is running.
  kErrorAnotherInstaller = 101,
};

// The detail fields a failure sets; fields left empty keep their values.
struct ErrorDetails {
  std::optional<int32_t> detail_0 = std::nullopt;
  std::optional<int32_t> detail_1 = std::nullopt;
  std::optional<int32_t> detail_2 = std::nullopt;
  std::optional<int32_t> detail_3 = std::nullopt;
  std::optional<std::string> message = std::nullopt;
  std::optional<std::string> message_1 = std::nullopt;
  std::optional<std::string> message_2 = std::nullopt;
};

}  // namespace global_config
