#include "common/archive/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/archive/archive_test_fixture.h"

namespace common {
namespace {

// The names cover a direct climb, a climb hidden behind a folder (a/../../escaped ends one level
// above the root), an absolute path and a Windows drive path. CreateArchive accepts them all; the
// refusal belongs to extraction.
TEST_F(ArchiveTest, RefusesEntriesThatLeaveTheFolderAndWritesNothing) {
  fs::path payload = Write("payload", "owned");
  for (std::string name : {"../escaped", "a/../../escaped", "/tmp/escaped-abs", "C:\\escaped"}) {
    SCOPED_TRACE(name);
    fs::path arc = dir_ / "evil.7z";
    // The harmless ok.txt comes first. If names were checked one by one while writing, it would
    // already be on disk, so the missing output folder below shows that all names are checked
    // before anything is created.
    CreateArchive(*library_, {{Write("ok.txt", "fine"), "ok.txt"}, {payload, name}}, arc);
    fs::path out = dir_ / "work" / "out";
    try {
      ExtractArchive(*library_, arc, out);
      FAIL() << "extraction succeeded";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.code(), kArchiveUnsafeEntry) << e.what();
    }
    EXPECT_FALSE(fs::exists(out)) << "nothing may be written";
    // Where "../escaped" would land, seen from work/out.
    EXPECT_FALSE(fs::exists(dir_ / "work" / "escaped"));
    EXPECT_FALSE(fs::exists(dir_ / "escaped"));
  }
}

TEST_F(ArchiveTest, DamagedArchivesFailWithTheLibrarysCode) {
  std::vector<ArchiveInput> inputs = {{Write("a.bin", RandomText(256 << 10, 3)), "a.bin"},
                                      {Write("b.txt", std::string(256 << 10, 'b')), "b.txt"}};
  CreateArchive(*library_, inputs, dir_ / "good.7z");
  std::string bytes = Read(dir_ / "good.7z");

  // A 7z archive keeps its main header after the packed data, so cutting off the second half
  // removes it.
  std::ofstream(dir_ / "truncated.7z", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::string flipped = bytes;
  // Inverting guarantees that each of these 100 bytes changes. They lie in the packed data, past
  // the 32-byte start header and far before the main header, so the archive still opens and the
  // fault appears only while decoding.
  for (size_t i = 100; i < 200; ++i) flipped[i] = static_cast<char>(~flipped[i]);
  std::ofstream(dir_ / "corrupt.7z", std::ios::binary) << flipped;
  std::ofstream(dir_ / "text.7z", std::ios::binary) << "not an archive at all";

  struct Case {
    const char* file;
    std::vector<int32_t> codes;  // any of these
  } cases[] = {
      {"truncated.7z", {kArchiveNotAnArchive, kArchiveUnexpectedEnd, kArchiveHeadersError}},
      {"corrupt.7z", {kArchiveDataError, kArchiveCrcError}},
      {"text.7z", {kArchiveNotAnArchive}},
  };
  for (const auto& c : cases) {
    try {
      ExtractArchive(*library_, dir_ / c.file, dir_ / "out");
      // Unlike FAIL, this does not leave the test, so the remaining files are still tried.
      ADD_FAILURE() << c.file << " extracted";
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), e.code()), c.codes.end())
          << c.file << ": " << e.code() << " " << e.what();
    }
  }
  EXPECT_THROW(ExtractArchive(*library_, dir_ / "missing.7z", dir_ / "out"), ArchiveError);
}

// The expected values fit min(cores, budget / (2 x block + 1 MiB)), rounded down but at least 1.
// For 7 MiB blocks, one thread needs 15 MiB and 64 / 15 gives 4; for 8 MiB blocks it needs 17 MiB,
// which gives 3.
TEST(ExtractionThreads, FollowTheMemoryBudget) {
  constexpr uint64_t MiB = 1 << 20;
  struct Case {
    uint64_t block;
    uint32_t cores;
    uint64_t budget;
    uint32_t expected;
  } cases[] = {
      {8 * MiB, 2, 64 * MiB, 2},   // the cores limit
      {8 * MiB, 4, 64 * MiB, 3},   // 4 x 2 x 8 MiB leaves no room for the decoders' own state
      {8 * MiB, 16, 64 * MiB, 3},  // the budget limits, whatever the cores
      {7 * MiB, 16, 64 * MiB, 4},
      {16 * MiB, 4, 64 * MiB, 1},  // two would need 66 MiB
      {16 * MiB, 4, 80 * MiB, 2},
      {64 * MiB, 4, 64 * MiB, 1},  // too big for two: one thread
      {64 * MiB, 1, 64 * MiB, 1},
      {(1ull << 63) - 512 * 1024, 4, 64 * MiB, 1},  // from lying headers: twice it wraps to nothing
      {0, 3, 64 * MiB, 3},         // an archive without data
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractionThreads(c.block, c.cores, c.budget), c.expected)
        << c.block << " bytes, " << c.cores << " cores, budget " << c.budget;
  }
  // Cores and budget are left to their defaults here, so only the lower bound is the same on every
  // machine.
  EXPECT_GE(ExtractionThreads(MiB), 1u);  // this machine's cores
}

// Packages cut into blocks of different sizes (and with a folder of
// programs behind a filter) extract whole; the largest block is read from
// the archive and the thread count follows it and the budget.
TEST_F(ArchiveTest, BigBlockPackagesExtractWithinTheBudget) {
  constexpr uint64_t MiB = 1 << 20;
  // Log-like text that compresses, but into many chunks.
  std::string text;
  std::mt19937 gen(7);
  while (text.size() < 3 * MiB) text += "[" + std::to_string(gen() % 100000) + "] frame texture load ok\n";
  // The loop overshoots by part of a line; cutting to exactly 3 MiB keeps the expected block size
  // exact.
  text.resize(3 * MiB);
  // Together with the text this makes 4 MiB + 4321 bytes, the largest block expected when the
  // folder is not cut. The program has its own folder and does not add to it.
  const std::string random = RandomText(MiB + 4321, 9);
  std::vector<ArchiveInput> inputs = {{Write("src/data.log", text), "data/data.log"},
                                      {Write("src/data.bin", random), "data/data.bin"},
                                      {"/usr/bin/true", "Setup.exe"}};  // a program: its own folder, behind a filter
  // At 1 MiB blocks a thread needs 3 MiB, so a 6 MiB budget just fits two and 5 MiB fits one. The
  // uncut block needs a little over 9 MiB per thread: 64 MiB leaves the two cores as the limit,
  // while 8 MiB falls back to one thread.
  struct Case {
    uint64_t block;            // 0: the whole folder is one block
    uint64_t budget;
    uint64_t expected_block;
    uint32_t expected_threads;  // with two cores
  } cases[] = {
      {1 * MiB, 6 * MiB, 1 * MiB, 2},  // two threads of two blocks and the reserve each
      {1 * MiB, 5 * MiB, 1 * MiB, 1},
      {2 * MiB, 10 * MiB, 2 * MiB, 2},
      {0, 64 * MiB, 4 * MiB + 4321, 2},  // one block of everything
      {0, 8 * MiB, 4 * MiB + 4321, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("block " + std::to_string(c.block) + ", budget " + std::to_string(c.budget));
    CompressOptions compress;
    compress.threads = c.block ? 2 : 1;
    compress.level = 1;
    compress.lzma2_block_size = c.block;
    fs::path arc = dir_ / "blocks.7z";
    CreateArchive(*library_, inputs, arc, compress);
    ExtractOptions options;
    // Fixed, so that the expected thread counts do not depend on the machine.
    options.cores = 2;
    options.memory_budget = c.budget;
    fs::path out = dir_ / "out";
    // Without this, files from the previous case could satisfy the content checks.
    fs::remove_all(out);
    const ExtractStats stats = ExtractArchive(*library_, arc, out, options);
    EXPECT_EQ(stats.largest_block, c.expected_block);
    EXPECT_EQ(stats.threads, c.expected_threads);
    EXPECT_EQ(Read(out / "data/data.log"), text);
    EXPECT_EQ(Read(out / "data/data.bin"), random);
    EXPECT_EQ(Read(out / "Setup.exe"), Read("/usr/bin/true"));
  }
}

// One path does not exist and the other is no shared library; both failures have to come out of
// the constructor as ArchiveError.
TEST(ArchiveLibrary, MissingOrWrongFileIsAnArchiveError) {
  EXPECT_THROW(ArchiveLibrary("/nonexistent/7z.so"), ArchiveError);
  EXPECT_THROW(ArchiveLibrary("/etc/hostname"), ArchiveError);
}

}  // namespace
}  // namespace common
