// Builds packages with velnora-mkpkg, extracts them with the archive wrapper
// and runs their demo Setup.exe in a fresh prefix, as the installer will.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/archive/archive.h"
#include "common/process_util.h"
#include "common/product_settings.h"
#include "platform/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_prefix.h"

namespace {

namespace fs = std::filesystem;
using common::ProductSettings;

// Each test gets its own fixture object and with it a new prefix_. The member is constructed
// before SetUp runs, so the temporary prefix exists by the time ProductSettings is initialised.
class MkpkgTest : public ::testing::Test {
 protected:
  void SetUp() override { ProductSettings::Instance().Init("Velnora"); }

  // Runs velnora-mkpkg and returns its description line.
  nlohmann::json MakePackage(const std::string& name, std::vector<std::string> extra) {
    // Level 1 keeps the test quick; the packing path is the same.
    std::vector<std::string> argv = {"velnora-mkpkg", "--level", "1", "--out", (prefix_.dir() / (name + ".7z")).string()};
    // The extra arguments come last, and a repeated option overwrites the earlier one, so a test
    // can still pass its own --level.
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto r = test::RunProgram(argv);
    // EXPECT does not stop here, so a failed run reports its stderr before the parse below throws
    // on output that is not JSON.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  // Takes the same name as MakePackage, which must have run first. Each name gets its own folder,
  // so packages extracted in one test do not mix.
  fs::path Extract(const std::string& name) {
    common::ArchiveLibrary library("/usr/lib/p7zip/7z.so");
    fs::path folder = platform::HostPath("C:\\VelnoraData\\Component" + name);
    common::ExtractArchive(library, prefix_.dir() / (name + ".7z"), folder);
    return folder;
  }
  // Returns what RunProcess reports for Setup.exe; the tests compare it with the exit code they
  // asked for, 0 when they asked for none.
  static int32_t RunSetup(const fs::path& folder) {
    return common::RunProcess((folder / "Setup.exe").string(),
                              common::BuildCommandLine({{"install", "1"},
                                                        {"no-create-desktop-link", "1"},
                                                        {"no-create-start-menu-link", "1"},
                                                        {"no-create-service", ""}}),
                              true, "");
  }

  test::TempPrefix prefix_;
};

TEST_F(MkpkgTest, StorePackageInstallsThroughItsSetup) {
  auto info = MakePackage("velnora_store", {"--type", "store", "--version", "5.1.0.10"});
  EXPECT_EQ(info["type"], 1);
  EXPECT_EQ(info["size"], fs::file_size(prefix_.dir() / "velnora_store.7z"));
  EXPECT_EQ(info["md5"].get<std::string>().size(), 32u);

  fs::path folder = Extract("velnora_store");
  for (const char* f : {"VelnoraStore.exe", "Velnora.exe", "VelnoraLauncher.exe", "Uninstall.exe", "Setup.exe"}) {
    // The programs are run from the extracted folder, so the owner's execute bit has to survive
    // both packing and extraction.
    EXPECT_NE(fs::status(folder / f).permissions() & fs::perms::owner_exec, fs::perms::none) << f;
  }
  EXPECT_GT(fs::file_size(folder / "resources/icon/apk.ico"), 0u);

  // ASSERT, because the checks below mean nothing if the setup failed.
  ASSERT_EQ(RunSetup(folder), 0);
  auto& settings = ProductSettings::Instance();
  EXPECT_EQ(settings.ComponentVersion(common::kComponentStore), "5.1.0.10");
  // An installed store is spread over two folders: the programs and the icon go to the one for
  // this version, while the two files listed as root_files in setup.json go to the component's
  // root. Setup.exe itself must not be copied to the version's folder.
  fs::path versioned = platform::HostPath(settings.ComponentVersionFolder(common::kComponentStore));
  fs::path root = platform::HostPath(settings.ComponentFolder(common::kComponentStore));
  EXPECT_TRUE(fs::exists(versioned / "VelnoraStore.exe"));
  EXPECT_TRUE(fs::exists(versioned / "Velnora.exe"));
  EXPECT_TRUE(fs::exists(versioned / "resources/icon/apk.ico"));
  EXPECT_TRUE(fs::exists(root / "Uninstall.exe"));
  EXPECT_TRUE(fs::exists(root / "VelnoraLauncher.exe"));
  EXPECT_FALSE(fs::exists(versioned / "Setup.exe"));
}

TEST_F(MkpkgTest, OtherTypesPaddingOmissionsAndSetupSwitches) {
  auto info = MakePackage("image", {"--type", "image", "--version", "2.0.0.1", "--random-padding", "2m",
                                    "--compressible-padding", "4m", "--block-size", "1m"});
  EXPECT_EQ(info["type"], 3);
  auto plain = MakePackage("plain", {"--type", "image"});
  auto random_only = MakePackage("random", {"--type", "image", "--random-padding", "2m"});
  // The packages differ by one padding at a time, so subtracting sizes isolates it: random - base
  // is the cost of the 2 MiB of random bytes, and size - random that of the 4 MiB of text.
  const uint64_t size = info["size"], base = plain["size"], random = random_only["size"];
  EXPECT_GE(random - base, 2u << 20);  // random bytes do not shrink
  EXPECT_LT(size - random, 2u << 20);  // 4 MiB of text shrinks to less than half
  fs::path folder = Extract("image");
  EXPECT_EQ(fs::file_size(folder / "data/padding.bin"), 2u << 20);
  EXPECT_EQ(fs::file_size(folder / "data/padding.log"), 4u << 20);

  setenv("VELNORA_DEMO_SETUP_EXIT", "3", 1);
  EXPECT_EQ(RunSetup(folder), 3);
  unsetenv("VELNORA_DEMO_SETUP_EXIT");
  EXPECT_EQ(ProductSettings::Instance().ComponentVersion(common::kComponentImage), "1.0.0.0");
  ASSERT_EQ(RunSetup(folder), 0);
  EXPECT_EQ(ProductSettings::Instance().ComponentVersion(common::kComponentImage), "2.0.0.1");
  EXPECT_TRUE(fs::exists(platform::HostPath(ProductSettings::Instance().ComponentFolder(common::kComponentImage)) /
                         "data/padding.bin"));

  // This time the failure comes from the package itself, through exit_code in setup.json, with no
  // environment variable set.
  MakePackage("failing", {"--type", "box", "--setup-exit", "1"});
  EXPECT_EQ(RunSetup(Extract("failing")), 1);

  // Only the named file may be absent; the launcher beside it must still be packed.
  MakePackage("broken_store", {"--type", "store", "--omit", "Uninstall.exe"});
  fs::path broken = Extract("broken_store");
  EXPECT_FALSE(fs::exists(broken / "Uninstall.exe"));
  EXPECT_TRUE(fs::exists(broken / "VelnoraLauncher.exe"));
}

}  // namespace
