// The logger where only the POSIX build can show it: a FIFO stands for a
// disk that blocks, and velnora-argv-echo lists a child's descriptors from
// /proc.
#include "common/logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_prefix.h"

// The writer may sit in a write for a long time (a full disk, a slow
// network share); callers must not wait for it. A pipe nobody reads yet
// stands for such a disk: the writer blocks once it is full.
TEST(Logger, CallersNeverWaitForTheDisk) {
  namespace fs = std::filesystem;
  test::TempPrefix prefix;
  const fs::path folder = platform::HostPath(platform::TempPath() + "Morvane\\Velnora");
  fs::create_directories(folder);
  const fs::path file = folder / "logger_test.log";
  ASSERT_EQ(test::RunProgram({"/usr/bin/mkfifo", file.string()}).exit_code, 0);

  std::ifstream reader;
  std::thread opener([&] { reader.open(file, std::ios::binary); });
  common::Logger& logger = common::Logger::Instance();
  logger.Start("logger_test");
  opener.join();

  const std::string kilobyte(1024, 'x');
  for (int i = 0; i < 256; ++i) Log("{}", kilobyte);  // four times what a pipe holds

  std::promise<void> logged;
  std::thread caller([&] {
    Log("one more line");
    logged.set_value();
  });
  const bool returned = logged.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "Log waited for the writer's disk";

  // Let the writer go: read everything up to the end banner.
  std::thread drain([&] {
    std::string line;
    while (std::getline(reader, line)) {
    }
  });
  caller.join();
  logger.Stop();
  drain.join();
}

// Programs the installer starts (setup programs, the store client, the
// folder picker) must not hold its log open: a child started without any
// descriptor cleaning sees no descriptor to the log file.
TEST(Logger, StartedProgramsDoNotInheritTheLog) {
  test::TempPrefix prefix;
  common::Logger& logger = common::Logger::Instance();
  logger.Start("logger_inherit_test");
  Log("a line before the child starts");
  const test::ProgramResult r = test::RunProgram({"velnora-argv-echo"});
  logger.Stop();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json echo = nlohmann::json::parse(r.out);
  ASSERT_FALSE(echo["fd_targets"].empty());
  for (const auto& target : echo["fd_targets"]) EXPECT_NE(target.get<std::string>(), logger.path());
}
