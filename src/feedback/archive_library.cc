#include "feedback/archive_library.h"

#include <system_error>
#include <vector>

#include "common/archive/archive_library_resource.h"
#include "common/product_settings.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace feedback {
namespace {

constexpr char kLibraryName[] = "7za.dll";

}  // namespace

std::filesystem::path FindArchiveLibrary() {
  const common::ProductSettings& settings = common::ProductSettings::Instance();
  std::error_code ec;
  const auto engine = platform::HostPath(
      platform::JoinPath(settings.ComponentFolder(common::kComponentStore), kLibraryName));
  if (std::filesystem::is_regular_file(engine, ec)) return engine;
  const auto released = platform::HostPath(
      platform::JoinPath(settings.TempFolder(common::kTempInstallResources), kLibraryName));
  if (!std::filesystem::is_regular_file(released, ec)) {
    std::vector<uint8_t> bytes;
    if (common::CarriedArchiveLibrary(&bytes) && !bytes.empty())
      platform::ReplaceFileContent(released, bytes.data(), bytes.size());
  }
  return released;
}

}  // namespace feedback
