#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/archive/archive.h"
#include "common/process_util.h"
#include "common/product_settings.h"
#include "global_config/global_config.h"
#include "global_config/run_state.h"
#include "impl/component_name.h"
#include "impl/file_md5.h"
#include "impl/install_impl.h"
#include "platform/paths.h"
#include "tests/support/files.h"
#include "tests/support/seven_zip.h"
#include "tests/support/temp_prefix.h"

namespace impl {
namespace {

namespace fs = std::filesystem;

TEST(ComponentName, OnlyPlainFileNamesPass) {
  struct Case {
    const char* name;
    bool safe;
  };
  // Several entries are near misses that pin down the rule: "COM" and "console" pass while "con",
  // "Com1" and "lpt9.txt" fail, so a device name counts as a whole, in any case and even with an
  // extension. Likewise ".7z" is refused in either case but ".7zip" is not.
  const Case cases[] = {
      {"velnora", true},        {"velnora_store-5.1", true}, {"组件", true},          {"a.b", true},
      {"", false},              {".", false},                {"..", false},          {"a..b", false},
      {"../evil", false},       {"a/b", false},              {"a\\b", false},        {"C:evil", false},
      {"C:\\Windows", false},   {"a<b", false},              {"a>b", false},         {"a\"b", false},
      {"a|b", false},           {"a?b", false},              {"a*b", false},         {"a\tb", false},
      {"a\nb", false},          {"trailing.", false},        {"trailing ", false},   {"NUL", false},
      {"con", false},           {"Com1", false},             {"lpt9.txt", false},    {"COM", true},
      {"console", true},        {"velnora.7z", false},       {"velnora.7Z", false},  {"velnora.7zip", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeComponentName(c.name), c.safe) << "\"" << c.name << "\"";
}

class InstallStepsTest : public ::testing::Test {
 protected:
  // Configuration and run state outlive a test, so the paths are set again each time
  // (PackageAndExtractionPaths changes download_directory) and an error left by a failing step is
  // cleared.
  void SetUp() override {
    common::ProductSettings::Instance().Init("Velnora");
    auto& config = global_config::Config();
    config.data_path = "C:\\VelnoraData";
    config.download_directory = "C:\\VelnoraData\\Component";
    global_config::ThisRun().ClearError();
  }
  test::TempPrefix prefix_;
};

// The component steps of the base, without a whole install around them.
class StepDriver : public InstallImpl {
 public:
  // The empty weak_ptr acts as a front end that is already gone, so no notification is delivered.
  StepDriver() : InstallImpl({}) {}
  int32_t Run() override { return 0; }
  void Stop() override {}
  int32_t Pause() override { return 0; }
  int32_t Resume() override { return 0; }
};

TEST_F(InstallStepsTest, ExtractionRetryThatSucceedsClearsCodeFive) {
  StepDriver driver;
  data::Component c{.size = 1, .type = 0, .name = "pkg", .url = "u", .md5 = "m", .version = "1"};
  int attempts = 0;
  driver.set_extractor([&](const std::string&, const std::string&, const std::string&) {
    // Attempts 1 and 2 throw and attempt 3 returns, so the success falls on the last attempt
    // allowed.
    if (++attempts < 3) throw common::ArchiveError(common::kArchiveCrcError, "CRC error");
  });
  EXPECT_TRUE(driver.UnzipComponent(c, InstallImpl::ExtractionFolder(c)));
  EXPECT_EQ(attempts, 3);
  // Both the code and the library's detail from the two failed attempts must be gone, or a
  // successful extraction would still be reported as an error.
  EXPECT_EQ(global_config::ThisRun().error_code(), 0);
  EXPECT_EQ(global_config::ThisRun().error().detail_code_0, 0);
}

TEST_F(InstallStepsTest, ThreeFailedExtractionsLeaveCodeFiveAndTheLibraryCode) {
  StepDriver driver;
  data::Component c{.size = 1, .type = 0, .name = "pkg", .url = "u", .md5 = "m", .version = "1"};
  int attempts = 0;
  driver.set_extractor([&](const std::string&, const std::string&, const std::string& folder) {
    // Every attempt starts from a clean folder.
    EXPECT_FALSE(fs::exists(folder));
    // Leaves a partial file behind, so the check above fails on the second attempt unless the
    // folder was removed in between.
    fs::create_directories(folder);
    std::ofstream(fs::path(folder) / "partial") << "x";
    ++attempts;
    throw common::ArchiveError(common::kArchiveDataError, "Data error");
  });
  EXPECT_FALSE(driver.UnzipComponent(c, InstallImpl::ExtractionFolder(c)));
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(global_config::ThisRun().error_code(), 5);
  EXPECT_EQ(global_config::ThisRun().error().detail_code_0, common::kArchiveDataError);
}

// The package and the extraction folder are UTF-8 Windows paths: with the
// data and download folders named in Chinese (a user called 张三) the real
// library extracts the real package where it belongs.
TEST_F(InstallStepsTest, ExtractsInFoldersWithChineseCharacters) {
  const fs::path folder = prefix_.dir() / fs::path(u8"下载 张三");
  auto& config = global_config::Config();
  config.data_path = platform::WindowsPath(folder);
  config.download_directory = platform::WindowsPath(folder / "Packages");
  StepDriver driver;
  ASSERT_TRUE(driver.Release7za());
  data::Component c{.size = 1, .type = 0, .name = "pkg", .url = "u", .md5 = "m", .version = "1"};
  const fs::path package = platform::HostPath(InstallImpl::PackageFile(c));
  fs::create_directories(package.parent_path());
  const fs::path source = folder / "payload.txt";
  std::ofstream(source, std::ios::binary) << "payload bytes";
  {
    common::ArchiveLibrary library(platform::HostPath(driver.library_path()));
    common::CreateArchive(library, std::vector<fs::path>{source}, package);
  }
  ASSERT_TRUE(fs::is_regular_file(package));
  const std::string target = InstallImpl::ExtractionFolder(c);
  ASSERT_TRUE(driver.UnzipComponent(c, target));
  EXPECT_EQ(test::ReadFile(platform::HostPath(target) / "payload.txt"), "payload bytes");
  EXPECT_EQ(global_config::ThisRun().error_code(), 0);
}

TEST_F(InstallStepsTest, SetupCommandLines) {
  // Setting 0 adds the service switch with an empty value, and setting 1 leaves it out. The
  // switches appear in key order, as in the std::map that holds them, and the trailing space
  // belongs to the text.
  EXPECT_EQ(common::BuildCommandLine(InstallImpl::SetupArguments(0)),
            "--install \"1\" --no-create-desktop-link \"1\" --no-create-service \"\" "
            "--no-create-start-menu-link \"1\" ");
  EXPECT_EQ(common::BuildCommandLine(InstallImpl::SetupArguments(1)),
            "--install \"1\" --no-create-desktop-link \"1\" --no-create-start-menu-link \"1\" ");
}

TEST_F(InstallStepsTest, PackageAndExtractionPaths) {
  // A directory on another drive shows that only the package path follows this setting; the
  // extraction folder stays under data_path.
  global_config::Config().download_directory = "D:\\Packages";
  data::Component c{.size = 1, .type = 1, .name = "velnora", .url = "u", .md5 = "m", .version = "1"};
  EXPECT_EQ(InstallImpl::PackageFile(c), "D:\\Packages\\velnora.7z");
  EXPECT_EQ(InstallImpl::ExtractionFolder(c), "C:\\VelnoraData\\Component\\velnora");
}

TEST_F(InstallStepsTest, ReleasedLibraryIsTheResourceAndLoads) {
  StepDriver driver;
  ASSERT_TRUE(driver.Release7za());
  const fs::path released = platform::HostPath(driver.library_path());
  EXPECT_EQ(released.filename(), "7za.dll");
  EXPECT_EQ(FileMd5(released), FileMd5(test::SevenZipLibrary()));
  EXPECT_NO_THROW(common::ArchiveLibrary library(released));
  // Written again over the existing file on the next run.
  ASSERT_TRUE(driver.Release7za());
  EXPECT_EQ(global_config::ThisRun().error_code(), 0);
}

TEST_F(InstallStepsTest, MissingStoreFilesFailWithTheFileNameAfterTheWait) {
  const std::string folder = "C:\\VelnoraData\\Component\\velnora";
  fs::create_directories(platform::HostPath(folder + "\\resources\\icon"));
  // Uninstall.exe is the one file not created, so the wait runs its full length and the error
  // names it.
  std::ofstream(platform::HostPath(folder + "\\VelnoraLauncher.exe")) << "x";
  std::ofstream(platform::HostPath(folder + "\\resources\\icon\\apk.ico")) << "x";
  data::Component store{.size = 1, .type = 1, .name = "velnora", .url = "u", .md5 = "m", .version = "1"};
  data::Component other = store;
  other.type = 2;
  // The store's files are not asked of type 2, so the same incomplete folder passes. The call
  // comes before the clock starts and stays out of the timing.
  EXPECT_TRUE(InstallImpl::VerifyPackageFiles(other, folder));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(InstallImpl::VerifyPackageFiles(store, folder));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(global_config::ThisRun().error_code(), 9);
  EXPECT_EQ(global_config::ThisRun().error().error_message, "Uninstall.exe");
}

TEST(FileMd5, KnownDigestAndMissingFile) {
  test::TempPrefix prefix;
  const fs::path file = prefix.dir() / "abc";
  std::ofstream(file, std::ios::binary) << "abc";
  EXPECT_EQ(FileMd5(file), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(SameDigest("900150983CD24FB0D6963F7D28E17F72", "900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_FALSE(FileMd5(prefix.dir() / "missing").has_value());
}

}  // namespace
}  // namespace impl
