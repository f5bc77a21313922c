/*
 * Runs archive creation and extraction against the installed 7-Zip library, on real files in a
 * temporary folder. A typical test writes inputs, packs them with CreateArchive or a command-line
 * tool, unpacks with ExtractArchive and compares contents, modes and links. Using the tools on
 * either side catches a mistake that the reader and writer here might share. Hostile and damaged
 * archives must end in ArchiveError, and ExtractionThreads is also checked alone, as plain
 * arithmetic.
 */
#include "common/archive/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// The library as Debian's p7zip-full installs it (the installer writes the
// same file out of its resources).
const char* kLibrary = "/usr/lib/p7zip/7z.so";

// gtest builds a new fixture object for each TEST_F, so tests share neither the folder nor the
// loaded library.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and dir_ can be set only
    // after the call.
    std::string tmpl = (fs::temp_directory_path() / "velnora-archive-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The constructor throws ArchiveError if the library cannot be loaded, so every TEST_F here
    // fails on a machine without it.
    library_ = std::make_unique<ArchiveLibrary>(kLibrary);
  }
  void TearDown() override {
    // With an error_code, a failed clean-up is ignored instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Creates missing parent folders and returns the full path, ready to be an ArchiveInput source.
  // The mode is set explicitly because the umask would cut bits from a newly created file. The
  // temporary stream closes at the end of its statement, before the mode changes.
  fs::path Write(const fs::path& rel, const std::string& content, fs::perms mode = fs::perms(0644)) {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    fs::permissions(p, mode);
    return p;
  }
  // Follows symbolic links, and gives an empty string for a file that cannot be opened.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A fixed seed gives the same bytes on each run. They hardly compress, so the packed size stays
  // close to n.
  static std::string RandomText(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
  }
  // Runs a 7-Zip command-line tool, no shell.
  static void Run7z(const std::string& tool, std::vector<std::string> args, const fs::path& cwd) {
    // env -C changes the folder in the child only. Relative names in args are therefore resolved
    // and stored relative to cwd, while the test process stays where it is.
    std::vector<std::string> argv = {"/usr/bin/env", "-C", cwd.string(), tool};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = test::RunProgram(argv);
    // ASSERT returns from this helper only; the calling test is marked failed but runs on.
    ASSERT_EQ(r.exit_code, 0) << tool << ": " << r.out << r.err;
  }

  fs::path dir_;
  std::unique_ptr<ArchiveLibrary> library_;
};

TEST_F(ArchiveTest, RoundTripKeepsContentModesFoldersAndLinks) {
  // 5 MiB in all: 3 MiB that hardly compress, then 2 MiB that compress to almost nothing. With the
  // 1 MiB blocks chosen below, the data spans several blocks of both kinds.
  std::string big = RandomText(3 << 20, 1) + std::string(2 << 20, 'x');
  std::vector<ArchiveInput> inputs = {
      {Write("src/Setup.exe", "#!setup", fs::perms(0755)), "Setup.exe"},
      {Write("src/apk.ico", "icon"), "resources/icon/apk.ico"},
      {Write("src/big.bin", big), "data/big.bin"},
      {Write("src/empty", ""), "empty"},
      {Write("src/名前.txt", "utf-8 name"), "名前.txt"},
  };
  // The link dangles where it is made, since dir_ has no Setup.exe. It resolves only under its
  // archive name, data/setup-link, so the archiver has to store the link itself and not follow it.
  fs::create_symlink("../Setup.exe", dir_ / "src/link");
  inputs.push_back({dir_ / "src/link", "data/setup-link"});
  // A time that is not a whole number of the archive's 100 ns units.
  const auto stamp = fs::last_write_time(dir_ / "src/Setup.exe");
  // Flooring to seconds first makes the fraction known: 123,456,789 ns is 1,234,567 units of 100
  // ns with 89 ns left over.
  fs::last_write_time(dir_ / "src/Setup.exe",
                      std::chrono::floor<std::chrono::seconds>(stamp) + std::chrono::nanoseconds(123'456'789));
  CompressOptions options;
  options.lzma2_block_size = 1 << 20;
  options.threads = 2;
  CreateArchive(*library_, inputs, dir_ / "pkg.7z", options);

  // Neither out nor nested exists yet, so extraction has to create the whole path.
  fs::path out = dir_ / "out" / "nested";
  ExtractArchive(*library_, dir_ / "pkg.7z", out);
  EXPECT_EQ(Read(out / "Setup.exe"), "#!setup");
  EXPECT_EQ(fs::status(out / "Setup.exe").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(out / "resources/icon/apk.ico").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(Read(out / "resources/icon/apk.ico"), "icon");
  EXPECT_EQ(Read(out / "data/big.bin"), big);
  EXPECT_EQ(Read(out / "empty"), "");
  EXPECT_EQ(Read(out / "名前.txt"), "utf-8 name");
  // ASSERT, because read_symlink throws on anything that is not a link.
  ASSERT_TRUE(fs::is_symlink(out / "data/setup-link"));
  EXPECT_EQ(fs::read_symlink(out / "data/setup-link"), "../Setup.exe");
  // 7z keeps times in 100 ns units.
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  // Both sides are floored because the source file may still carry the extra 89 ns, which the
  // archive cannot hold.
  EXPECT_EQ(std::chrono::floor<Ticks>(fs::last_write_time(out / "Setup.exe")),
            std::chrono::floor<Ticks>(fs::last_write_time(dir_ / "src/Setup.exe")));

  // The tools of the same library read what we wrote.
  Run7z("7zz", {"t", (dir_ / "pkg.7z").string()}, dir_);
}

// A package's entries open to group or others (0777, 0666, a 0777 folder)
// are laid out writable by their owner alone.
TEST_F(ArchiveTest, ExtractedFilesAndFoldersAreNeverWritableByOthers) {
  Write("open/bin/Setup.exe", "#!setup", fs::perms(0777));
  Write("open/bin/notes.txt", "notes", fs::perms(0666));
  Write("open/bin/kept.txt", "kept", fs::perms(0640));
  // Set explicitly, since create_directories leaves the folder's mode subject to the umask.
  fs::permissions(dir_ / "open/bin", fs::perms(0777));
  const fs::path arc = dir_ / "open.7z";
  // Run from "open", so the entries begin with bin/ and the folder gets an entry with its own
  // mode.
  Run7z("7zz", {"a", arc.string(), "bin"}, dir_ / "open");
  const fs::path out = dir_ / "open-out";
  ExtractArchive(*library_, arc, out);
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  // Write permission for group and others is cleared and the rest is kept: 0777 becomes 0755 and
  // 0666 becomes 0644. The 0640 file stays 0640, which shows that modes are masked and not
  // replaced by a fixed one.
  EXPECT_EQ(mode(out / "bin"), fs::perms(0755));
  EXPECT_EQ(mode(out / "bin/Setup.exe"), fs::perms(0755));
  EXPECT_EQ(mode(out / "bin/notes.txt"), fs::perms(0644));
  EXPECT_EQ(mode(out / "bin/kept.txt"), fs::perms(0640));
}

TEST_F(ArchiveTest, ExtractsArchivesOfBothCommandLineTools) {
  Write("tree/Setup.exe", "#!setup", fs::perms(0750));
  Write("tree/resources/icon/apk.ico", "icon");
  Write("tree/data.bin", RandomText(1 << 20, 2));
  fs::create_symlink("resources/icon/apk.ico", dir_ / "tree/icon-link");
  for (std::string tool : {"7zz", "7z"}) {
    SCOPED_TRACE(tool);
    fs::path arc = dir_ / (tool + ".7z");
    // -snl stores the symbolic link as a link; without it the tool would pack the contents of its
    // target.
    Run7z(tool, {"a", "-snl", "-mmt=2", arc.string(), "Setup.exe", "resources", "data.bin", "icon-link"},
          dir_ / "tree");
    fs::path out = dir_ / (tool + "-out");
    ExtractArchive(*library_, arc, out, 2);
    EXPECT_EQ(Read(out / "Setup.exe"), "#!setup");
    EXPECT_EQ(fs::status(out / "Setup.exe").permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(Read(out / "resources/icon/apk.ico"), "icon");
    EXPECT_EQ(Read(out / "data.bin"), Read(dir_ / "tree/data.bin"));
    EXPECT_TRUE(fs::is_symlink(out / "icon-link"));
    // Reads through the link, so this also proves that its target resolves inside the extracted
    // tree.
    EXPECT_EQ(Read(out / "icon-link"), "icon");
  }
}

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

TEST_F(ArchiveTest, RefusesLinksPointingOut) {
  Write("outside/secret", "secret");
  struct Case {
    std::vector<std::pair<std::string, std::string>> links;  // name -> target
  } cases[] = {
      {{{"l", "/etc"}}},
      {{{"sub/l", "../../outside"}}},
      // Each looks harmless alone; together "a" resolves to the folder's parent.
      {{{"b", "."}, {"a", "b/.."}}},
  };
  // Counts on across all cases, because create_symlink throws if the name is already taken.
  int n = 0;
  for (const auto& c : cases) {
    std::vector<ArchiveInput> inputs = {{Write("ok.txt", "fine"), "ok.txt"}};
    for (const auto& [name, target] : c.links) {
      fs::path link = dir_ / ("link" + std::to_string(n++));
      fs::create_symlink(target, link);
      inputs.push_back({link, name});
    }
    fs::path arc = dir_ / "links.7z";
    CreateArchive(*library_, inputs, arc);
    fs::path out = dir_ / "work" / "out";
    fs::remove_all(dir_ / "work");
    // Only the exception type is required here; the archive made by 7zz below also has its code
    // checked.
    EXPECT_THROW(ExtractArchive(*library_, arc, out), ArchiveError);
    // is_symlink examines the link itself and is false for a missing path, so it holds whether or
    // not other entries were written.
    for (const auto& [name, target] : c.links) EXPECT_FALSE(fs::is_symlink(out / name)) << name;
  }
  // The same kind of link made by 7zz.
  fs::create_directories(dir_ / "t");
  fs::create_symlink("../../outside/secret", dir_ / "t" / "up");
  Run7z("7zz", {"a", "-snl", (dir_ / "up.7z").string(), "up"}, dir_ / "t");
  try {
    ExtractArchive(*library_, dir_ / "up.7z", dir_ / "work2");
    FAIL() << "extraction succeeded";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.code(), kArchiveUnsafeEntry);
  }
  EXPECT_FALSE(fs::is_symlink(dir_ / "work2" / "up"));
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
