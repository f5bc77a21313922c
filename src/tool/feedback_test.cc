// Feedback and crash handling: the crash line of a child that crashes, the
// feedback group fetch against the devserver, and joining the group with
// and without the diagnosis package.
#include "tool/feedback.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "common/logger.h"
#include "common/product_settings.h"
#include "global_config/run_state.h"
#include "platform/clipboard.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/devserver.h"
#include "tests/support/devserver_control.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_settings.h"
#include "tests/support/seven_zip.h"
#include "tests/support/temp_prefix.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::ReadFile;

// Gives each test a product name and a temporary prefix. RunState, the clipboard and the service
// settings are not put back here, so a test that changes the run state clears it itself at its
// end.
class Feedback : public ::testing::Test {
 protected:
  void SetUp() override { common::ProductSettings::Instance().Init("Velnora"); }

  // Runs f with the log on; returns the log lines it wrote.
  template <typename F>
  std::string Logged(F f) {
    common::Logger& logger = common::Logger::Instance();
    logger.Start("velnora_install");
    // The log may already hold earlier text, so its length is taken after Start and only what lies
    // beyond it is returned. This relies on the file growing: a log cut short in between would
    // make substr throw.
    const std::string before = ReadFile(logger.path());
    f();
    // The log is stopped before the second read, so the text is taken from a file that is no
    // longer being written.
    logger.Stop();
    return ReadFile(logger.path()).substr(before.size());
  }

  // As a member it is built before SetUp and destroyed after TearDown, so Init already runs with
  // the prefix in place.
  test::TempPrefix prefix_;
};

// The child of the crash case: this program started again with this case
// alone and VELNORA_CRASH_CHILD set to "fault" (a real invalid access) or
// "raise" (the divide fault raised: SIGFPE; on Windows its exception). It
// starts the log, installs the crash logger and crashes.
TEST(FeedbackCrashChild, CrashesWhenStartedByTheCrashCase) {
  const char* how = std::getenv("VELNORA_CRASH_CHILD");
  if (!how || !*how) GTEST_SKIP() << "the crash case's child; it runs only when that case starts it";
#ifndef _WIN32
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
#endif
  common::ProductSettings::Instance().Init("Velnora");
  common::Logger::Instance().Start("velnora_install");
  tool::InstallCrashLogger();
  if (std::string(how) == "fault") {
    // A real fault at an address the compiler cannot see through.
    volatile uintptr_t bad_address = 16;
    *reinterpret_cast<volatile int*>(bad_address) = 1;
  } else {
#ifdef _WIN32
    RaiseException(EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, nullptr);
#else
    raise(SIGFPE);
#endif
  }
  FAIL() << "still running after the crash";
}

// A child that crashes leaves the crash line, with the log's time stamp and
// a backtrace after it, and ends as the crash ends it: by the signal, which
// the platform layer reports as the Windows code of that end (on Windows
// the exception's own code). The crash line has the signal's number (on
// Windows the exception code) and the faulting address (on Windows the
// faulting instruction's, so only its shape is checked there).
TEST_F(Feedback, CrashLeavesTheCrashLineAndTheProcessDiesByItsSignal) {
  struct Case {
    const char* what;
    const char* how;       // VELNORA_CRASH_CHILD
    uint32_t exit_code;    // as the platform layer reports it
    const char* code;      // in the crash line
    const char* address;   // in the crash line; null: any
  };
#ifdef _WIN32
  // Each frame: its address, its module and the offset there.
  const std::regex frame(R"(\n  0x[0-9a-f]+ \([^ ()]+\+0x[0-9a-f]+\)\r?\n)");
  const Case cases[] = {{"invalid access", "fault", 0xC0000005, "3221225477", nullptr},
                        {"raised", "raise", 0xC0000094, "3221225620", nullptr}};
#else
  // backtrace_symbols_fd: "program(symbol+offset) [address]".
  const std::regex frame(R"(\[0x[0-9a-f]+\]\n)");
  const Case cases[] = {{"invalid access", "fault", 0xC0000005, "11", "0x10"},
                        {"raised", "raise", 0xC0000094, "8", nullptr}};
#endif
  common::Logger& logger = common::Logger::Instance();
  logger.Start("velnora_install");
  const std::string log = logger.path();
  logger.Stop();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = ReadFile(log);
    platform::StartResult r;
    {
      const test::ScopedEnv child("VELNORA_CRASH_CHILD", c.how);
      r = platform::ShellOpen(platform::ModuleHostPath(),
                              platform::BuildParameters({"--gtest_filter=FeedbackCrashChild.*",
                                                         "--gtest_catch_exceptions=0"}),
                              "", true);
    }
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.exit_code, c.exit_code) << std::hex << r.exit_code;
    const std::string written = ReadFile(log).substr(before.size());
    const std::string line = "CrashHandler: Crash!!!, exception code: " + std::string(c.code) +
                             ", exception address: " + (c.address ? c.address : "0x");
    const size_t at = written.find(line);
    ASSERT_NE(at, std::string::npos) << written;
    EXPECT_EQ(written.find("CrashHandler: Crash!!!", at + 1), std::string::npos) << "a second crash line" << written;
    // The line has the log's time stamp and is followed by a backtrace.
    const size_t start = written.rfind('\n', at) + 1;
    EXPECT_TRUE(std::regex_search(written.substr(start, at - start),
                                  std::regex(R"(^\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] $)")))
        << written.substr(start, at - start + 1);
    EXPECT_TRUE(std::regex_search(written.substr(at), frame)) << written;
  }
}

TEST_F(Feedback, GroupFetch) {
  struct Case {
    const char* mode;
    std::string number;
    std::string link;
    const char* log;
  };
  test::Devserver server({"--feedback-number", "123", "--feedback-link", "https://example.test/join?g=123"});
  ASSERT_TRUE(server.ok());
  test::UseDevserver(server);
  // Each row is a service mode, the group expected from it and a piece of the log. An empty piece
  // means that nothing with "fail" may be logged: an empty answer falls back to the defaults
  // silently. In http500 the error code is 0 because the transfer itself worked and only the
  // status was bad.
  const Case cases[] = {
      {"ok", "123", "https://example.test/join?g=123", ""},
      {"http500", tool::kDefaultFeedbackGroupNumber, tool::kDefaultFeedbackGroupLink,
       "curl request fail, error_code: 0, http_code: 500"},
      {"empty", tool::kDefaultFeedbackGroupNumber, tool::kDefaultFeedbackGroupLink, ""},
      {"not_json", tool::kDefaultFeedbackGroupNumber, tool::kDefaultFeedbackGroupLink, "json parse fail, message: "},
      // What was read before the fault stays.
      {"missing_key", "123", tool::kDefaultFeedbackGroupLink, "json parse fail, message: "},
      {"wrong_type", tool::kDefaultFeedbackGroupNumber, tool::kDefaultFeedbackGroupLink, "json parse fail, message: "},
  };
  // The run's error code goes into the request; 17 is looked for in the body below.
  global_config::ThisRun().set_error_code(17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(test::SetServiceMode(server, "feedback", c.mode));
    tool::FeedbackGroupInfo info;
    const std::string log = Logged([&] { info = tool::FetchZVGroupCfg(); });
    EXPECT_EQ(info.group_number, c.number);
    EXPECT_EQ(info.join_link, c.link);
    if (*c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("fail"), std::string::npos) << log;
    }
  }
  global_config::ThisRun().ClearError();
  // Requests are listed in order, so the last one belongs to the wrong_type round.
  const json last = test::ServiceRequests(server, "feedback")["requests"].back();
  EXPECT_EQ(last["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(last["headers"]["Ual-Access-Businessid"], "qvrpcclient");
  const json body = json::parse(last["body"].get<std::string>());
  EXPECT_NE(last["body"].get<std::string>().find("installer"), std::string::npos) << body.dump();
  // The quotes are part of the search: the code is sent as a JSON string, not as a number.
  EXPECT_NE(last["body"].get<std::string>().find("\"17\""), std::string::npos) << body.dump();
}

TEST_F(Feedback, JoinWithoutDiagnosisOpensOnlyTheLink) {
  test::Devserver server;
  ASSERT_TRUE(server.ok());
  test::UseDevserver(server);
  // A known text in the clipboard shows afterwards that joining without a diagnosis did not touch
  // it.
  ASSERT_EQ(platform::SetClipboardText("before"), 0);
  const std::string log = Logged([] { tool::JoinFeedbackGroup("https://example.test/join", false); });
  EXPECT_NE(log.find("open feedback group link https://example.test/join"), std::string::npos) << log;
  EXPECT_EQ(platform::GetClipboardText(), "before");
  EXPECT_EQ(test::ServiceRequestCount(server, "upload"), 0);
}

TEST_F(Feedback, JoinWithDiagnosisUploadsAndFillsTheClipboard) {
  test::Devserver server;
  ASSERT_TRUE(server.ok());
  test::UseDevserver(server);
  test::SetSetting("LogHost", server.https_base());
  // The engine's copy of the archive library.
  const std::string engine = common::ProductSettings::Instance().ComponentFolder(common::kComponentStore);
  fs::copy_file(test::SevenZipLibrary(), platform::HostPath(engine + "\\7za.dll"));
  global_config::RunState& run = global_config::ThisRun();
  run.set_ui_card_state(3);
  run.RecordError(global_config::kErrorUpdateRequest,
                  {.detail_0 = 500, .detail_1 = 0, .detail_2 = 404, .detail_3 = 12002});

  Logged([] { tool::JoinFeedbackGroup("https://example.test/join", true); });

  const std::string text = platform::GetClipboardText();
  const std::regex shape(
      R"(Diagnosis Path: (velnora/diagnosis/\d{4}/\d\d/\d\d/[0-9a-f]{32}/\d+\.7z)\nChannel Id: 2000\n)"
      R"(state-3-code-1-d0-500-d1-0-d2-404-d3-12002)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
  // The archive arrived under that path and nothing is left locally.
  const fs::path uploaded = server.content_dir().parent_path() / "uploads" / m[1].str();
  EXPECT_TRUE(fs::exists(uploaded)) << uploaded;
  EXPECT_EQ(ReadFile(uploaded).substr(0, 6), std::string("7z\xBC\xAF\x27\x1C", 6));
  const fs::path temp = platform::HostPath(common::ProductSettings::Instance().TempFolder(common::kTempBase));
  for (const auto& e : fs::directory_iterator(temp)) {
    EXPECT_EQ(e.path().filename().string().rfind("VelnoraDiagnosis", 0), std::string::npos) << e.path();
  }
  run.set_ui_card_state(0);
  run.ClearError();
}

}  // namespace
