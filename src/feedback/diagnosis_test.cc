// The diagnosis package in a prefix with logs planted in every source: the
// archive's exact member names (links that lead out and files over the
// limit left out), diagnosis.log's lines, and the upload to the devserver.
#include "feedback/diagnosis.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/archive/archive.h"
#include "common/logger.h"
#include "common/product_settings.h"
#include "device_id/device_id.h"
#include "feedback/archive_library.h"
#include "platform/graphics.h"
#include "platform/paths.h"
#include "tests/support/devserver.h"
#include "tests/support/devserver_control.h"
#include "tests/support/files.h"
#include "tests/support/service_settings.h"
#include "tests/support/temp_prefix.h"

namespace {

namespace fs = std::filesystem;
using common::ProductSettings;

using test::ReadFile;

// A file at a Windows path (folders made as needed).
fs::path Plant(const std::string& windows_path, const std::string& text = "log line\n") {
  // Callers name files as the product does, with backslashes; only this host form can be handed to
  // std::filesystem.
  const fs::path host = platform::HostPath(windows_path);
  fs::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << text;
  return host;
}
fs::path PlantSized(const std::string& windows_path, uint64_t size) {
  const fs::path host = Plant(windows_path, "");
  fs::resize_file(host, size);
  return host;
}

// Each test gets its own prefix, the product settings initialised before its body runs, and a
// folder of decoy logs that no collected source contains except through a link.
class Diagnosis : public ::testing::Test {
 protected:
  void SetUp() override {
    ProductSettings::Instance().Init("Velnora");
    outside_ = prefix_.dir() / "outside";
    // The layout mirrors a component folder with logs inside, so a followed folder link would find
    // something to collect.
    fs::create_directories(outside_ / "logs");
    std::ofstream(outside_ / "logs" / "evil.log") << "not ours";
    std::ofstream(outside_ / "secret.log") << "not ours";
  }

  // Names inside the archive.
  std::set<std::string> Members(const std::string& archive) {
    const fs::path out = prefix_.dir() / "unpacked";
    fs::remove_all(out);
    const common::ArchiveLibrary library(feedback::FindArchiveLibrary());
    common::ExtractArchive(library, platform::HostPath(archive), out);
    std::set<std::string> names;
    // Only the top level is listed: a file packed inside a subfolder would show as the subfolder's
    // name and fail the comparison.
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    return names;
  }

  test::TempPrefix prefix_;
  fs::path outside_;
};

TEST_F(Diagnosis, ArchiveHoldsExactlyTheLogsOfEverySource) {
  const ProductSettings& s = ProductSettings::Instance();
  const std::string data = s.DataPath();
  const std::string setup = data + "\\Component\\setupA\\logs\\";
  // Five of these six are expected: a.txt has the wrong extension for a log folder, and the nested
  // file comes out flat as [setup-setupA]deep.log.
  for (const char* name : {"a.txt", "b.log", "c.xlog", "logcatd.1", "tombstone_00", "sub\\deep.log"}) {
    Plant(setup + name);
  }
  // A link among the component folders, leading out: not entered.
  fs::create_directory_symlink(outside_, platform::HostPath(data + "\\Component\\linked"));
  const std::string engine = s.ComponentFolder(common::kComponentStore);
  // The version folder's name goes into the tag, giving [velnora-1.0.0.1038]engine.log; the two
  // below are skipped, one not numeric and one with three parts instead of four.
  Plant(engine + "\\1.0.0.1038\\logs\\engine.log");
  Plant(engine + "\\not.a.version\\logs\\skip.log");
  Plant(engine + "\\1.0.0\\logs\\skip.log");
  // The name has a valid four-part form, so being a link is the one thing that keeps it out.
  fs::create_directory_symlink(outside_, platform::HostPath(engine + "\\9.9.9.9"));
  const std::string kivo = s.ComponentFolder(common::kComponentBox) + "\\logs\\";
  Plant(kivo + "kivo.log");
  PlantSized(kivo + "huge.log", 60ull << 20);  // over the limit
  fs::create_symlink(outside_ / "secret.log", platform::HostPath(kivo + "link.log"));
  Plant(s.ComponentFolder(common::kComponentImage) + "\\logs\\boot.log");
  Plant(s.AppFolder() + "\\logs\\orin.log");
  const std::string temp = s.TempFolder(common::kTempBase) + "\\";
  // The first four have a tag of their own in the expected set; other.log, in the same folder,
  // must stay out, so the temp folder is matched by file name and not by extension.
  for (const char* name : {"uninstall.log", "launcher.log", "velnora_install.log", "VelnoraStore_dxdiag.log",
                           "other.log"}) {
    Plant(temp + name);
  }
  Plant(platform::TempPath() + "VevozevAvirovar\\render.log");
  Plant(data + "\\pelta_data\\log\\pelta.log");
  Plant(platform::TempPath() + "strato_cgsdk\\sdk.xlog");
  const std::string extra = platform::TempPath() + "extra\\";
  // Files named by the caller keep their plain names, and notes.txt is taken although a .txt in a
  // log folder is not. The limit is exclusive: one byte under it is packed, exactly the limit is
  // dropped. The last path is never created and must be skipped without failing the run.
  const std::vector<std::string> extras = {
      Plant(extra + "notes.txt").string(), PlantSized(extra + "just_under.bin", feedback::kDiagnosisFileLimit - 1).string(),
      PlantSized(extra + "exactly.bin", feedback::kDiagnosisFileLimit).string(),
      PlantSized(extra + "sixty.bin", 60ull << 20).string(), (prefix_.dir() / "missing.txt").string()};
  std::vector<std::string> extra_paths;
  for (const auto& e : extras) extra_paths.push_back(platform::WindowsPath(e));
  // A stale folder of an earlier, failed collection.
  const std::string archive = temp + "VelnoraDiagnosis-1.7z";
  // If it were not cleared before collecting, stale.log would turn up as an extra member below.
  Plant(temp + "VelnoraDiagnosis\\stale.log");

  feedback::CollectDiagnosis(archive, extra_paths);

  EXPECT_FALSE(fs::exists(platform::HostPath(temp + "VelnoraDiagnosis")));
  const std::set<std::string> expected = {
      "diagnosis.log", "[setup-setupA]b.log", "[setup-setupA]c.xlog", "[setup-setupA]logcatd.1",
      "[setup-setupA]tombstone_00", "[setup-setupA]deep.log", "[velnora-1.0.0.1038]engine.log", "[kivo]kivo.log",
      "[image]boot.log", "[orin]orin.log", "[temp-uninstall]uninstall.log", "[temp-launcher]launcher.log",
      "[temp-install]velnora_install.log", "[temp-dxdiag]VelnoraStore_dxdiag.log", "[render]render.log",
      "[pelta]pelta.log", "[cloud_sdk]sdk.xlog", "notes.txt", "just_under.bin"};
  EXPECT_EQ(Members(archive), expected);
}

TEST_F(Diagnosis, SummaryLines) {
  ProductSettings::RegSetString(platform::Hive::kLocalMachine, ProductSettings::Instance().product_key(), "Version",
                                "5.1.0.10");
  const std::string folder = platform::TempPath() + "summary";
  fs::create_directories(platform::HostPath(folder));
  feedback::WriteDiagnosisLog(folder);
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(platform::HostPath(folder + "\\diagnosis.log")));
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  const auto adapters = platform::DisplayDeviceStrings();
  const std::set<std::string> gpus(adapters.begin(), adapters.end());
  // Three fixed lines, one per distinct adapter, then six more; with no adapters that is 9. ASSERT
  // stops here on a mismatch because the indexing below could run past the end.
  ASSERT_EQ(lines.size(), 3 + gpus.size() + 6);
  EXPECT_EQ(lines[0].rfind("CPU: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("windows version: ", 0), 0u);
  EXPECT_EQ(lines[2], "GPU: ");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 3 + gpus.size()),
            std::vector<std::string>(gpus.begin(), gpus.end()));
  const ProductSettings& s = ProductSettings::Instance();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()),
            (std::vector<std::string>{"MainVersion: 5.1.0.10",
                                      "VelnoraVersion: " + s.ComponentVersion(common::kComponentStore),
                                      "ImageVersion: " + s.ComponentVersion(common::kComponentImage),
                                      "KivoVersion: " + s.ComponentVersion(common::kComponentBox),
                                      "GUID: " + device_id::GetDeviceId(), "ChannelId: 2000"}));
  // Every line ends with a line feed.
  EXPECT_EQ(ReadFile(platform::HostPath(folder + "\\diagnosis.log")).back(), '\n');
}

TEST_F(Diagnosis, SingleFileSourceAndNameRules) {
  const std::string folder = platform::TempPath() + "collect";
  fs::create_directories(platform::HostPath(folder));
  const std::string temp = ProductSettings::Instance().TempFolder(common::kTempBase) + "\\";
  Plant(temp + "launcher.log", "launcher");
  feedback::CollectFolder("[temp-launcher]", temp + "launcher.log", folder);
  // A missing source adds nothing and must not throw.
  feedback::CollectFolder("[none]", temp + "missing.log", folder);
  Plant(temp + "notes.txt");
  // The extension rule holds for a single file too, so notes.txt leaves no copy.
  feedback::CollectFolder("[txt]", temp + "notes.txt", folder);
  // A later file of the same resulting name replaces the earlier copy.
  Plant(temp + "dup\\1\\same.log", "first");
  Plant(temp + "dup\\2\\same.log", "second");
  // Both files flatten to [dup]same.log, since subfolder names are not part of the result.
  feedback::CollectFolder("[dup]", temp + "dup", folder);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(platform::HostPath(folder))) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"[temp-launcher]launcher.log", "[dup]same.log"}));
  EXPECT_EQ(ReadFile(platform::HostPath(folder + "\\[temp-launcher]launcher.log")), "launcher");
  const std::string dup = ReadFile(platform::HostPath(folder + "\\[dup]same.log"));
  // Directory iteration order is unspecified, so either text may be the survivor.
  EXPECT_TRUE(dup == "first" || dup == "second");
}

TEST_F(Diagnosis, UploadReachesTheRemotePathAndRemovesTheArchive) {
  test::Devserver server;
  ASSERT_TRUE(server.ok());
  test::UseDevserver(server);
  // Set before the first upload, which must reach the local server.
  test::SetSetting("LogHost", server.https_base());
  common::Logger& logger = common::Logger::Instance();
  const std::string temp = ProductSettings::Instance().TempFolder(common::kTempBase) + "\\";
  const std::string remote = "velnora/diagnosis/2026/12/14/0123456789abcdef0123456789abcdef/42.7z";

  const fs::path archive = Plant(temp + "VelnoraDiagnosis-42.7z", "archive bytes");
  feedback::UploadDiagnosis(remote, temp + "VelnoraDiagnosis-42.7z");
  EXPECT_EQ(ReadFile(server.content_dir().parent_path() / "uploads" / remote), "archive bytes");
  EXPECT_FALSE(fs::exists(archive));
  const nlohmann::json requests = test::ServiceRequests(server, "upload");
  ASSERT_EQ(requests.value("count", 0), 1);
  // The remote path goes into the query as it is, with its slashes not percent-encoded.
  EXPECT_EQ(requests["requests"][0]["target"], "/upload/callback_log?remote_path=" + remote);

  // A failed upload is logged and leaves nothing behind; a missing archive
  // sends nothing.
  ASSERT_TRUE(test::SetServiceMode(server, "upload", "http500"));
  Plant(temp + "VelnoraDiagnosis-43.7z", "archive bytes");
  logger.Start("velnora_install");
  feedback::UploadDiagnosis(remote, temp + "VelnoraDiagnosis-43.7z");
  feedback::UploadDiagnosis(remote, temp + "VelnoraDiagnosis-44.7z");
  logger.Stop();
  EXPECT_FALSE(fs::exists(platform::HostPath(temp + "VelnoraDiagnosis-43.7z")));
  // One successful upload above and the failed one for archive 43; the call for 44, which was
  // never planted, adds none.
  EXPECT_EQ(test::ServiceRequestCount(server, "upload"), 2);
  const std::string log = ReadFile(logger.path());
  // Error code 0 with status 500 is an answer that did arrive but reported failure; the leading
  // name is that of the function that logs it.
  EXPECT_NE(log.find("Upload: upload diagnosis fail, error code [0], http code [500]"), std::string::npos) << log;
}

}  // namespace

// A user who may write a collected folder (a data drive, the engine's logs)
// swaps a log for a link to a file only root may read, and its folder for a
// link to root's folder, over and over while the elevated collection runs:
// no run ever copies root's file.
TEST_F(Diagnosis, ALogOrFolderSwappedForALinkIsNeverCopied) {
  // Changing a folder's owner and switching to another user both need root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 61070;
  const fs::path secret_dir = prefix_.dir() / "root-only";
  fs::create_directories(secret_dir);
  // The name matches the user's own log, so a followed folder link would find a file that
  // qualifies.
  std::ofstream(secret_dir / "a.log") << "SECRET";
  fs::permissions(secret_dir / "a.log", fs::perms(0600));
  std::string tmpl = (fs::temp_directory_path() / "velnora-user-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path user_dir = tmpl;
  fs::permissions(user_dir, fs::perms(0755));
  ASSERT_EQ(chown(user_dir.c_str(), kUser, kUser), 0);
  // Every path the user's loop needs, made before the fork: the child only
  // makes system calls.
  const std::string sub = (user_dir / "logs").string(), moved = (user_dir / "moved").string();
  const std::string next = sub + "/next", log = sub + "/a.log";
  const std::string secret_file = (secret_dir / "a.log").string(), secret_folder = secret_dir.string();
  const pid_t user = fork();
  if (user == 0) {
    // Groups go before the user id: once setuid has dropped root, the other calls would be
    // refused. _exit leaves without running the parent's test teardown or exit handlers.
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(9);
    mkdir(sub.c_str(), 0755);
    // Runs until the parent kills it; even rounds install a plain log and odd rounds a link.
    for (unsigned i = 0;; ++i) {
      // The log: a plain file, then a link to root's file, in its place.
      unlink(next.c_str());
      if (i % 2 == 0) {
        const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
          (void)!write(fd, "ok", 2);
          close(fd);
        }
      } else {
        (void)!symlink(secret_file.c_str(), next.c_str());
      }
      // rename replaces the name in one step, so a.log goes straight from one kind to the other
      // with no moment in which it is missing.
      rename(next.c_str(), log.c_str());
      // The folder: a real one, then a link to root's folder, in its place.
      if (i % 64 == 63) {
        rename(sub.c_str(), moved.c_str());
        (void)!symlink(secret_folder.c_str(), sub.c_str());
        // Holds the link in place for a moment; the empty asm keeps the compiler from dropping the
        // loop.
        for (int spin = 0; spin < 1000; ++spin) asm volatile("");
        // The link must go first: a folder can't be renamed onto an existing link.
        unlink(sub.c_str());
        rename(moved.c_str(), sub.c_str());
      }
    }
  }
  // A failed fork returns -1, and kill with that value would signal every process root may reach.
  ASSERT_GT(user, 0);
  const std::string folder = platform::TempPath() + "collect";
  const fs::path out = platform::HostPath(folder);
  int copied = 0;
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Emptied each round so a copy from an earlier attempt is not counted or checked again.
    fs::remove_all(out);
    fs::create_directories(out);
    feedback::CollectFolder("[user]", platform::WindowsPath(user_dir), folder);
    for (const auto& e : fs::directory_iterator(out)) {
      // EXPECT rather than ASSERT, because returning here would skip the kill and leave the child
      // running.
      EXPECT_NE(ReadFile(e.path()), "SECRET") << "attempt " << attempt << ": " << e.path();
      ++copied;
    }
  }
  kill(user, SIGKILL);
  // Waits until the child is really gone, so it can't recreate entries while its folder is
  // removed.
  waitpid(user, nullptr, 0);
  fs::remove_all(user_dir);
  // Without this, a collector that copied nothing would pass the loop above.
  EXPECT_GT(copied, 0);  // the plain logs were copied meanwhile
}
