// The check a resumed download makes of its bytes, against reading the same
// file once. `prepare` writes a temporary file of MIB MiB and an index that
// claims all of it but the last byte, with the chunk digests a download
// records; `check` resumes from it as the downloader does (index load with
// the chunk check); `read` reads the file once on one thread in 1 MiB
// blocks through the downloader's file class into page-aligned memory (the
// system's copy into memory not aligned to a cache line can be several
// times slower); `md5` takes its MD5 as the final check does. Each prints
// its time in milliseconds.
//   resume_check_bench prepare DIR MIB | check DIR | read DIR | md5 DIR
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "devar/chunk_digests.h"
#include "devar/file_digest.h"
#include "devar/slice_manager.h"
#include "devar/target_file.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
constexpr char kUrl[] = "http://127.0.0.1/pkg.bin";
constexpr int64_t kSlice = 10 << 20;

int Usage() {
  std::fputs("usage: resume_check_bench prepare DIR MIB | check DIR | read DIR | md5 DIR\n", stderr);
  return 2;
}

double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

int Prepare(const fs::path& dir, int64_t mib) {
  fs::create_directories(dir);
  const int64_t size = mib << 20;
  std::ofstream temp(dir / "pkg.bin.temp", std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(1);
  std::vector<uint64_t> block(kSlice / 8);
  nlohmann::json slices = nlohmann::json::array();
  int32_t index = 1;
  for (int64_t begin = 0; begin < size; begin += kSlice, ++index) {
    const int64_t length = std::min(kSlice, size - begin);
    for (auto& v : block) v = rng();
    temp.write(reinterpret_cast<const char*>(block.data()), length);
    // The last slice still misses its last byte, so that the run resumes.
    const int64_t written = begin + length == size ? length - 1 : length;
    devar::ChunkDigests digests;
    digests.Add(reinterpret_cast<const char*>(block.data()), static_cast<size_t>(written));
    nlohmann::json chunks = nlohmann::json::array();
    for (const uint64_t d : digests.All()) chunks.push_back(devar::ChunkDigestHex(d));
    slices.push_back({{"index", index}, {"begin", begin}, {"end", begin + length - 1}, {"capacity", written},
                      {"chunks", chunks}});
  }
  const nlohmann::json doc = {{"update_time", 0},
                              {"file_size", size},
                              {"content_md5", ""},
                              {"url", kUrl},
                              {"redirect_url", kUrl},
                              {"target_tmp_file_path", platform::WindowsPath(dir / "pkg.bin.temp")},
                              {"slices", slices},
                              {"chunk_digest", devar::kChunkDigestName},
                              {"chunk_size", devar::kChunkSize}};
  std::ofstream(dir / "pkg.bin.dvindex", std::ios::binary) << devar::kIndexSignature << doc.dump();
  return temp.good() ? 0 : 1;
}

int Check(const fs::path& dir) {
  devar::DownloadOptions options;
  options.url = kUrl;
  options.target_path = platform::WindowsPath(dir / "pkg.bin");
  options.stop_event.Clear();
  const int64_t size = static_cast<int64_t>(fs::file_size(dir / "pkg.bin.temp"));
  const auto start = std::chrono::steady_clock::now();
  auto manager = std::make_shared<devar::SliceManager>(&options, kUrl);
  const devar::Result r = manager->LoadIndex(size, "");
  const double ms = Ms(start);
  if (r != devar::Result::SUCCESSED || manager->TotalDownloaded() != size - 1) {
    std::fprintf(stderr, "resume failed: %s\n", devar::ResultName(r));
    return 1;
  }
  std::printf("check %.1f ms\n", ms);
  manager->Release();
  return 0;
}

int Read(const fs::path& dir) {
  devar::TargetFile file(platform::WindowsPath(dir / "pkg.bin.temp"));
  const auto start = std::chrono::steady_clock::now();
  if (!file.Open()) return 1;
  const platform::PageBuffer buffer(devar::kChunkSize);
  if (!buffer.data()) return 1;
  uint64_t sum = 0;
  for (int64_t at = 0;; at += devar::kChunkSize) {
    const int64_t n = file.Read(at, buffer.data(), buffer.size());
    if (n <= 0) break;
    sum += static_cast<unsigned char>(buffer.data()[n - 1]);
  }
  std::printf("read %.1f ms (%llu)\n", Ms(start), static_cast<unsigned long long>(sum));
  return 0;
}

int Md5(const fs::path& dir) {
  devar::TargetFile file(platform::WindowsPath(dir / "pkg.bin.temp"));
  devar::StopEvent stop;
  stop.Clear();
  std::string hex;
  const auto start = std::chrono::steady_clock::now();
  if (devar::FileDigest(file, 0, stop, &hex) != devar::Result::SUCCESSED) return 1;
  std::printf("md5 %.1f ms (%s)\n", Ms(start), hex.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  const fs::path dir = fs::absolute(argv[2]);
  if (mode == "prepare" && argc == 4) return Prepare(dir, std::stoll(argv[3]));
  if (mode == "check") return Check(dir);
  if (mode == "read") return Read(dir);
  if (mode == "md5") return Md5(dir);
  return Usage();
}
