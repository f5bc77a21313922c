// The install-configuration trailer: the input is the whole tail of an
// installer file, read the way the installer reads its own file; a trailer
// that passes is then parsed as the install configuration.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "fuzz/fuzz_input.h"
#include "global_config/global_config.h"

namespace {

struct ScratchFile {
  ScratchFile()
      : path(std::filesystem::temp_directory_path() / ("velnora-trailer-fuzz-" + std::to_string(getpid()))) {}
  ~ScratchFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  std::filesystem::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchFile file;
  std::ofstream(file.path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                      static_cast<std::streamsize>(size));
  global_config::GlobalConfig config;
  global_config::ReadInstallConfig(config, file.path.string());
  if (!config.install_source.empty()) {
    try {
      global_config::ParseInstallJson(config.install_source);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
