// The downloader's index file (".dvindex"), loaded for a download whose
// temporary file exists with the probed size, in a private prefix. The
// download is "C:\fuzz\pkg.7z" of 4096 bytes from http://127.0.0.1/pkg.7z,
// so seeds can name its temporary file and pass every check.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "devar/download_options.h"
#include "devar/slice_manager.h"
#include "fuzz/fuzz_input.h"
#include "platform/paths.h"
#include "tests/support/temp_prefix.h"

namespace {

constexpr int64_t kFileSize = 4096;
constexpr char kUrl[] = "http://127.0.0.1/pkg.7z";

struct Download {
  Download() {
    options.url = kUrl;
    options.target_path = "C:\\fuzz\\pkg.7z";
    const std::filesystem::path tmp = platform::HostPath(options.target_path + devar::kTempSuffix);
    std::filesystem::create_directories(tmp.parent_path());
    std::ofstream(tmp, std::ios::binary) << std::string(kFileSize, 'x');
    index = platform::HostPath(options.target_path + devar::kIndexSuffix);
  }
  test::TempPrefix prefix;  // first: the paths above live in it
  devar::DownloadOptions options;
  std::filesystem::path index;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Download download;
  std::ofstream(download.index, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto manager = std::make_shared<devar::SliceManager>(&download.options, kUrl);
  manager->LoadIndex(kFileSize, "");
  manager->Release();
  return 0;
}
