/*
 * Tries the engine's copy, then the released copy, and writes the embedded resource to the
 * released place only when both are absent. The returned path does not prove that a file is there,
 * so the caller must handle a failed load.
 */
#include "feedback/archive_library.h"

#include <system_error>

#include "common/product_settings.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/resource.h"

namespace feedback {
namespace {

constexpr char kLibraryName[] = "7za.dll";
// The module resource the installer carries the library in.
constexpr char kResourceType[] = "CUSTOM";
constexpr int kResourceId = 103;

}  // namespace

std::filesystem::path FindArchiveLibrary() {
  const common::ProductSettings& settings = common::ProductSettings::Instance();
  std::error_code ec;
  const auto engine = platform::HostPath(
      platform::JoinPath(settings.ComponentFolder(common::kComponentStore), kLibraryName));
  // With the error code, a path that cannot be examined counts as absent and the next candidate is
  // tried instead of an exception leaving the function.
  if (std::filesystem::is_regular_file(engine, ec)) return engine;
  const auto released = platform::HostPath(
      platform::JoinPath(settings.TempFolder(common::kTempInstallResources), kLibraryName));
  if (!std::filesystem::is_regular_file(released, ec)) {
    const auto bytes = platform::FindModuleResource(kResourceType, kResourceId);
    // An empty resource is not written, as it would leave a file of no bytes that later calls take
    // for the library.
    if (!bytes.empty()) platform::ReplaceFileContent(released, bytes.data(), bytes.size());
  }
  return released;
}

}  // namespace feedback
