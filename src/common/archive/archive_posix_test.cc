// What only the POSIX build's archives carry (modes, symbolic links) and
// archives made by the 7-Zip command-line tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/archive/archive.h"
#include "common/archive/archive_test_fixture.h"
#include "tests/support/run_program.h"

namespace common {
namespace {

// Runs a 7-Zip command-line tool, no shell.
void Run7z(const std::string& tool, std::vector<std::string> args, const fs::path& cwd) {
  std::vector<std::string> argv = {"/usr/bin/env", "-C", cwd.string(), tool};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test::RunProgram(argv);
  ASSERT_EQ(r.exit_code, 0) << tool << ": " << r.out << r.err;
}

TEST_F(ArchiveTest, RoundTripKeepsContentModesFoldersAndLinks) {
  std::string big = RandomText(3 << 20, 1) + std::string(2 << 20, 'x');
  std::vector<ArchiveInput> inputs = {
      {Write("src/Setup.exe", "#!setup", fs::perms(0755)), "Setup.exe"},
      {Write("src/apk.ico", "icon"), "resources/icon/apk.ico"},
      {Write("src/big.bin", big), "data/big.bin"},
      {Write("src/empty", ""), "empty"},
      {Write("src/名前.txt", "utf-8 name"), "名前.txt"},
  };
  fs::create_symlink("../Setup.exe", dir_ / "src/link");
  inputs.push_back({dir_ / "src/link", "data/setup-link"});
  // A time that is not a whole number of the archive's 100 ns units.
  const auto stamp = fs::last_write_time(dir_ / "src/Setup.exe");
  fs::last_write_time(dir_ / "src/Setup.exe",
                      std::chrono::floor<std::chrono::seconds>(stamp) + std::chrono::nanoseconds(123'456'789));
  CompressOptions options;
  options.lzma2_block_size = 1 << 20;
  options.threads = 2;
  CreateArchive(*library_, inputs, dir_ / "pkg.7z", options);

  fs::path out = dir_ / "out" / "nested";
  ExtractArchive(*library_, dir_ / "pkg.7z", out);
  EXPECT_EQ(Read(out / "Setup.exe"), "#!setup");
  EXPECT_EQ(fs::status(out / "Setup.exe").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(out / "resources/icon/apk.ico").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(Read(out / "resources/icon/apk.ico"), "icon");
  EXPECT_EQ(Read(out / "data/big.bin"), big);
  EXPECT_EQ(Read(out / "empty"), "");
  EXPECT_EQ(Read(out / "名前.txt"), "utf-8 name");
  ASSERT_TRUE(fs::is_symlink(out / "data/setup-link"));
  EXPECT_EQ(fs::read_symlink(out / "data/setup-link"), "../Setup.exe");
  // 7z keeps times in 100 ns units.
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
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
  fs::permissions(dir_ / "open/bin", fs::perms(0777));
  const fs::path arc = dir_ / "open.7z";
  Run7z("7zz", {"a", arc.string(), "bin"}, dir_ / "open");
  const fs::path out = dir_ / "open-out";
  ExtractArchive(*library_, arc, out);
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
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
    Run7z(tool, {"a", "-snl", "-mmt=2", arc.string(), "Setup.exe", "resources", "data.bin", "icon-link"},
          dir_ / "tree");
    fs::path out = dir_ / (tool + "-out");
    ExtractArchive(*library_, arc, out, 2);
    EXPECT_EQ(Read(out / "Setup.exe"), "#!setup");
    EXPECT_EQ(fs::status(out / "Setup.exe").permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(Read(out / "resources/icon/apk.ico"), "icon");
    EXPECT_EQ(Read(out / "data.bin"), Read(dir_ / "tree/data.bin"));
    EXPECT_TRUE(fs::is_symlink(out / "icon-link"));
    EXPECT_EQ(Read(out / "icon-link"), "icon");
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
    EXPECT_THROW(ExtractArchive(*library_, arc, out), ArchiveError);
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

}  // namespace
}  // namespace common
