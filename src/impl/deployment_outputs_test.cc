// The result document's names and the progress file's pacing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "impl/progress_file.h"
#include "impl/result_file.h"

namespace impl {
namespace {

namespace fs = std::filesystem;

TEST(ResultJson, NamesTheExitAndCarriesTheDoctorsVerdict) {
  struct Case {
    RunEnding ending;
    int32_t exit_code;
    int32_t error_code;
    const char* exit_name;
  };
  // The exit code alone does not settle the name: the second and third rows both exit with 0, yet
  // are named for how the run ended. A cancelled run with code 9 takes the name of that error, not
  // one for the cancel.
  const Case cases[] = {
      {RunEnding::kSuccess, 0, 0, "success"},
      {RunEnding::kAnotherInstallerRunning, 0, 101, "another_installer_running"},
      {RunEnding::kSelfUpdateStarted, 0, 0, "self_update_started"},
      {RunEnding::kFailure, 7, 7, "package_digest_mismatch"},
      {RunEnding::kCancelled, 9, 9, "expected_file_missing"},
      {RunEnding::kFailure, 12, 12, "bundle_write_failed"},
  };
  for (const Case& c : cases) {
    ResultInputs in;
    in.ending = c.ending;
    in.exit_code = c.exit_code;
    in.error.error_code = c.error_code;
    const nlohmann::json j = ResultJson(in);
    EXPECT_EQ(j["exit_name"], c.exit_name);
    EXPECT_EQ(j["error"]["code"], c.error_code);
    EXPECT_EQ(j["error"]["name"], ExitCodeName(c.error_code));
    // j is const, and the const operator[] needs an existing key, so without a verdict the member
    // must be present as null, not left out.
    EXPECT_TRUE(j["network_doctor"].is_null());
  }
  // exit_code stays unset here, which must come out as null, not as 0, the code of a success.
  ResultInputs in;
  in.network_doctor = {"proxy_auth", "proxy 127.0.0.1:3128 answered 407", "代理服务器要求身份验证"};
  EXPECT_EQ(ResultJson(in)["network_doctor"]["verdict"], "proxy_auth");
  EXPECT_EQ(ResultJson(in)["network_doctor"]["facts"], "proxy 127.0.0.1:3128 answered 407");
  EXPECT_TRUE(ResultJson(in)["exit_code"].is_null());
}

TEST(ProgressFile, WritesAtMostFourTimesASecondAndKeepsTheLatestStep) {
  const fs::path file =
      fs::temp_directory_path() / ("velnora-progress-" + std::to_string(std::random_device{}()) + ".jsonl");
  fs::remove(file);
  {
    ProgressFile progress;
    ASSERT_TRUE(progress.Open(file));
    progress.Step(StepOf("start", "", 0, 0, 1000));
    // 60 steps over about 1.2 s.
    for (uint64_t i = 1; i <= 60; ++i) {
      // The last pass, i = 60, gives 100 percent and 60 * 1000 / 60 = 1000 bytes, the value
      // checked below.
      progress.Step(StepOf("download", "velnora", static_cast<double>(i) * 100 / 60, i * 1000 / 60, 1000));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // This comes some 20 ms after the last download step, well inside a quarter second, so that
    // step survives only if the pending one is written out before the stage changes.
    progress.Step(StepOf("install", "velnora", 100, 1000, 1000));
    progress.Close();
  }
  std::vector<nlohmann::json> lines;
  {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  }
  fs::remove(file);  // closed first: Windows removes no open file
  // Stops the test here when lines are lacking, since front(), back() and the index size() - 2
  // below need them.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front()["stage"], "start");
  EXPECT_EQ(lines.back()["stage"], "install");
  const nlohmann::json& last_download = lines[lines.size() - 2];
  EXPECT_EQ(last_download["stage"], "download");
  EXPECT_EQ(last_download["bytes"], 1000);  // the latest step of the last write
  // 1.2 s of steps: at most one download line per quarter second (and one
  // more at the close).
  EXPECT_LE(lines.size() - 2, 7u);
  // One numeric speed among the lines is enough; the others may hold null.
  bool speed = false;
  for (const auto& l : lines) speed = speed || l["speed"].is_number();
  EXPECT_TRUE(speed);
}

}  // namespace
}  // namespace impl
