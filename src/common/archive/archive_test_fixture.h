// The archive tests' folder and files: a fresh temporary folder per case,
// files written with a mode and read back whole, and the library loaded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "common/archive/archive.h"
#include "tests/support/seven_zip.h"

namespace common {

namespace fs = std::filesystem;

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int i = 0; i < 100 && dir_.empty(); ++i) {
      const fs::path dir = fs::temp_directory_path() / ("velnora-archive-" + std::to_string(random()));
      if (fs::create_directory(dir)) dir_ = dir;
    }
    ASSERT_FALSE(dir_.empty());
    library_ = std::make_unique<ArchiveLibrary>(test::SevenZipLibrary());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path Write(const fs::path& rel, const std::string& content, fs::perms mode = fs::perms(0644)) {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    fs::permissions(p, mode);
    return p;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string RandomText(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
  }

  fs::path dir_;
  std::unique_ptr<ArchiveLibrary> library_;
};

}  // namespace common
