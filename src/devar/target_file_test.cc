#include "devar/target_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/devar_runs.h"
#include "platform/paths.h"
#include "tests/support/temp_prefix.h"

namespace devar {
namespace {

// Writes past the background sync point start the helper thread; closing,
// renaming or dropping the file while it syncs must wait for it and leave
// every byte in place.
TEST(TargetFile, BackgroundSyncsNeverDisturbTheFile) {
  test::TempPrefix prefix;
  const std::string dir = "C:\\users\\Public\\Downloads\\";
  const int64_t size = 2 * TargetFile::kBackgroundSyncBytes + 12345;
  // A random block whose length does not divide the write size repeats, so
  // every write carries different bytes.
  const std::string pattern = testing::RandomBytes((1 << 20) + 4099, 7);
  std::string data;
  data.reserve(static_cast<size_t>(size));
  while (data.size() < static_cast<size_t>(size)) {
    data.append(pattern, 0, std::min(pattern.size(), static_cast<size_t>(size) - data.size()));
  }
  for (const char* ending : {"rename", "close", "drop"}) {
    SCOPED_TRACE(ending);
    const std::string path = dir + ending + ".temp";
    long error = 0;
    ASSERT_TRUE(CreatePreSizedFile(path, size, &error)) << error;
    auto file = std::make_unique<TargetFile>(path);
    ASSERT_TRUE(file->Open());
    // Back to front in 1 MiB blocks, as slices landing out of order do.
    const int64_t block = 1 << 20;
    for (int64_t at = (size - 1) / block * block; at >= 0; at -= block) {
      const size_t n = static_cast<size_t>(std::min(block, size - at));
      ASSERT_EQ(file->Write(at, data.data() + at, n), static_cast<int64_t>(n));
    }
    std::string final_path = path;
    if (std::string(ending) == "rename") {
      final_path = dir + ending + ".bin";
      ASSERT_TRUE(file->Rename(final_path));
    } else if (std::string(ending) == "close") {
      file->Close();
      EXPECT_FALSE(file->IsOpen());
    }
    file.reset();
    std::ifstream in(platform::HostPath(final_path), std::ios::binary);
    std::string back(data.size() + 1, '\0');
    in.read(back.data(), static_cast<std::streamsize>(back.size()));
    back.resize(static_cast<size_t>(in.gcount()));
    EXPECT_TRUE(back == data);
  }
}

}  // namespace
}  // namespace devar
