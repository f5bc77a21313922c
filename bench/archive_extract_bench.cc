// Extracts a 7z package the way the installer does (the archive wrapper over
// 7z.so), for side-by-side timing with `7z x` and `7zz x`:
//   archive_extract_bench <archive> <out-dir> [threads] [library]
// threads 0 (the default): from the memory budget, as the installer does.
// The output folder is removed first; prints the largest block and the
// thread count used on stderr.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "common/archive/archive.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: archive_extract_bench <archive> <out-dir> [threads] [library]\n";
    return 2;
  }
  std::error_code ec;
  std::filesystem::remove_all(argv[2], ec);
  uint32_t threads = argc > 3 ? static_cast<uint32_t>(std::stoul(argv[3])) : 0;
  const char* library = argc > 4 ? argv[4] : "/usr/lib/p7zip/7z.so";
  try {
    common::ArchiveLibrary lib(library);
    const common::ExtractStats stats = common::ExtractArchive(lib, argv[1], argv[2], threads);
    std::cerr << "largest block " << stats.largest_block << " bytes, " << stats.threads << " decoder threads\n";
  } catch (const common::ArchiveError& e) {
    std::cerr << e.what() << " (code " << e.code() << ")\n";
    return 1;
  }
  return 0;
}
