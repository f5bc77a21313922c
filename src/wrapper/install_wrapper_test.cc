/*
 * Checks how a front end passes control codes to its driver, first by calling OnInstallCtrl
 * directly and then by sending messages through a running receiver. TestDriver counts its calls in
 * a DriverCalls that outlives it, and TestFrontEnd records the exit code before passing it to the
 * base. Effects that come from other threads are awaited with WaitFor. The cancelled mark belongs
 * to the whole run, so the fixture resets it before each test.
 */
#include "wrapper/install_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "common/logger.h"
#include "global_config/run_state.h"
#include "tests/support/ipc_peer.h"
#include "tests/support/temp_prefix.h"

namespace wrapper {
namespace {

using nlohmann::json;
using ipc::test_peer::RunTool;
using test::WaitFor;

// The log goes to a prefix of its own for the whole test program.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The prefix comes before the logger starts, so that the log file lands in it, and it stays
    // until the environment is destroyed, after TearDown has stopped the logger.
    prefix_ = std::make_unique<test::TempPrefix>();
    common::Logger::Instance().Start("wrapper_test");
  }
  void TearDown() override { common::Logger::Instance().Stop(); }

 private:
  std::unique_ptr<test::TempPrefix> prefix_;
};
// GoogleTest takes ownership of the environment; the initialiser registers it before the tests
// run.
const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// Reads the whole file again on each call, so a polling caller sees lines written since the last
// one.
std::string LogText() {
  std::ifstream in(common::Logger::Instance().path());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct DriverCalls {
  // Atomic because messaging threads count while the test thread reads.
  std::atomic<int> pause{0}, resume{0}, stop{0}, destroyed{0};
};

class TestDriver : public impl::InstallImpl {
 public:
  explicit TestDriver(DriverCalls* calls) : InstallImpl({}), calls_(calls) {}
  ~TestDriver() override { ++calls_->destroyed; }
  int32_t Run() override { return 0; }
  void Stop() override { ++calls_->stop; }
  int32_t Pause() override { return ++calls_->pause, 1; }
  int32_t Resume() override { return ++calls_->resume, 2; }

 private:
  DriverCalls* calls_;
};

class TestFrontEnd : public InstallWrapper {
 public:
  using InstallWrapper::InstallWrapper;
  ~TestFrontEnd() override { DetachControl(); }
  int32_t Exec() override { return 0; }
  void OnInstallNotify(impl::InstallProgress) override {}
  void Exit(int32_t code) override {
    exit_code = code;
    InstallWrapper::Exit(code);
  }
  // Stays -1 until Exit runs, which lets a test prove that it never did.
  std::atomic<int32_t> exit_code{-1};
};

class InstallWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { global_config::ThisRun().set_install_cancelled(false); }
  DriverCalls calls_;
};

TEST_F(InstallWrapperTest, CodesReachTheDriver) {
  ipc::IpcContext ipc;
  TestFrontEnd front(ipc);
  front.SetInstall(std::make_unique<TestDriver>(&calls_));
  struct Case {
    json data;
    int pause, resume, stop;
  };
  // The counts are running totals, because one driver serves all the cases: 2.0 is read as 2 and
  // lifts resume from 1 to 2, while 9, 0 and -1 are accepted and change nothing. Code 3 comes last
  // and takes stop to 1.
  const Case cases[] = {
      {{{"code", 1}}, 1, 0, 0},   {{{"code", 2}}, 1, 1, 0},   {{{"code", 9}}, 1, 1, 0},
      {{{"code", 0}}, 1, 1, 0},   {{{"code", -1}}, 1, 1, 0},  {{{"code", 2.0}}, 1, 2, 0},
      {{{"code", 3}}, 1, 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(front.OnInstallCtrl(c.data)) << c.data;
    EXPECT_EQ(calls_.pause.load(), c.pause) << c.data;
    EXPECT_EQ(calls_.resume.load(), c.resume) << c.data;
    EXPECT_EQ(calls_.stop.load(), c.stop) << c.data;
  }
  // The 1 is the argument OnInstallCtrl gives Exit, not the code from the message.
  EXPECT_EQ(front.exit_code.load(), 1);
  EXPECT_TRUE(global_config::ThisRun().install_cancelled());
}

TEST_F(InstallWrapperTest, BodyWithoutNumericCodeIsLogged) {
  ipc::IpcContext ipc;
  TestFrontEnd front(ipc);
  front.SetInstall(std::make_unique<TestDriver>(&calls_));
  // In order: no key, a string, a boolean, an array and null.
  const json bodies[] = {json::object(), json{{"code", "1"}}, json{{"code", true}}, json::array(), json()};
  for (const json& body : bodies) EXPECT_FALSE(front.OnInstallCtrl(body)) << body;
  EXPECT_EQ(calls_.pause.load() + calls_.resume.load() + calls_.stop.load(), 0);
  ASSERT_TRUE(WaitFor([] {
    return LogText().find("Json parse error, please check InstallCtrl, [json.exception.type_error.302] "
                          "type must be number, but is boolean") != std::string::npos;
  }));
  // One look is enough here: the empty object was handled before the boolean whose line has just
  // been found.
  EXPECT_NE(LogText().find("Json parse error, please check InstallCtrl, [json.exception.out_of_range.403]"),
            std::string::npos);
}

TEST_F(InstallWrapperTest, WithoutDriverNothingHappens) {
  ipc::IpcContext ipc;
  TestFrontEnd front(ipc);
  EXPECT_TRUE(front.OnInstallCtrl({{"code", 3}}));
  EXPECT_EQ(front.exit_code.load(), -1);
  EXPECT_FALSE(global_config::ThisRun().install_cancelled());
}

TEST_F(InstallWrapperTest, HandingOverADriverDestroysThePrevious) {
  ipc::IpcContext ipc;
  // Declared outside the block because the driver's destructor, run when the front end goes, still
  // counts into it.
  DriverCalls second;
  {
    TestFrontEnd front(ipc);
    front.SetInstall(std::make_unique<TestDriver>(&calls_));
    front.SetInstall(std::make_unique<TestDriver>(&second));
    EXPECT_EQ(calls_.destroyed.load(), 1);
    front.OnInstallCtrl({{"code", 1}});
    EXPECT_EQ(calls_.pause.load(), 0);
    EXPECT_EQ(second.pause.load(), 1);
    EXPECT_EQ(second.destroyed.load(), 0);
  }
  EXPECT_EQ(second.destroyed.load(), 1);
}

TEST_F(InstallWrapperTest, ControlMessagesFromAnotherProcess) {
  test::TempPrefix prefix;
  ipc::IpcContext ipc;
  ipc.set_client_type(ipc::kClientInstaller);
  ASSERT_TRUE(ipc.StartReceiver());
  TestFrontEnd front(ipc);
  front.SetInstall(std::make_unique<TestDriver>(&calls_));

  ASSERT_EQ(RunTool({"send", "10008", "50002", R"({"code":1})", "--as", "20001"}), 0);
  // Each message is awaited before the next is sent, which keeps their order fixed and the totals
  // exact.
  ASSERT_TRUE(WaitFor([&] { return calls_.pause.load() == 1; }));
  ASSERT_EQ(RunTool({"send", "10008", "50002", R"({"code":2})", "--as", "20001"}), 0);
  ASSERT_TRUE(WaitFor([&] { return calls_.resume.load() == 1; }));
  ASSERT_EQ(RunTool({"send", "10008", "50002", R"({"other":1})"}), 0);
  ASSERT_TRUE(WaitFor([] {
    return LogText().find("Json parse error, please check InstallCtrl, [json.exception.out_of_range.403] "
                          "key 'code' not found") != std::string::npos;
  }));
  ASSERT_EQ(RunTool({"send", "10008", "50002", R"({"code":3})"}), 0);
  ASSERT_TRUE(WaitFor([&] { return calls_.stop.load() == 1; }));
  // Needs no wait: Exit stores the code and sets the cancelled mark before it calls Stop, so both
  // are in place once stop reads 1.
  EXPECT_EQ(front.exit_code.load(), 1);
  EXPECT_TRUE(global_config::ThisRun().install_cancelled());
  EXPECT_EQ(calls_.pause.load(), 1);
  EXPECT_EQ(calls_.resume.load(), 1);
}

TEST_F(InstallWrapperTest, AGoneFrontEndNoLongerReacts) {
  test::TempPrefix prefix;
  ipc::IpcContext ipc;
  ipc.set_client_type(ipc::kClientInstaller);
  ASSERT_TRUE(ipc.StartReceiver());
  { TestFrontEnd gone(ipc); }
  TestFrontEnd second(ipc);  // the registration stays with the first
  second.SetInstall(std::make_unique<TestDriver>(&calls_));
  ASSERT_EQ(RunTool({"send", "10008", "50002", R"({"code":1})"}), 0);
  // An ignored message leaves no sign to wait for, so the test allows it 300 ms before checking
  // that nothing was counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(calls_.pause.load(), 0);
}

}  // namespace
}  // namespace wrapper
