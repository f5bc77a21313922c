// An install that always converges: the installer is ended at once at every
// step boundary of the install journal (the VELNORA_TEST_KILL_AT fault
// point), during a setup program, and at random moments (kill -9); a
// second run must leave the machine exactly as a clean install leaves it:
// files with their digests, the product's registry values, shortcuts,
// uninstall entry, URL protocol, and no journal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/product_settings.h"
#include "platform/registry.h"
#include "tests/e2e/install_fixture.h"
#include "tests/e2e/install_snapshot.h"

namespace test {
namespace {

std::vector<std::string> InstallerArgs() {
  return {"VelnoraInstaller.exe", "--mode=2", "--disable-self-update=1", "--engine-type=1"};
}

// A clean install's final state and how long it took.
struct Baseline {
  Snapshot snapshot;
  std::chrono::milliseconds duration{0};
};

const Baseline& CleanInstall() {
  static const Baseline baseline = [] {
    Baseline b;
    InstallScenario s;
    s.Serve(InstallScenario::Engine());
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult r = s.Install({"--engine-type=1"});
    b.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(r.exit_code, 0) << s.harness().Log();
    b.snapshot = TakeSnapshot();
    return b;
  }();
  return baseline;
}

bool JournalLeft() {
  platform::RegValue v;
  return platform::reg::QueryValue(platform::Hive::kLocalMachine, kProductKey, common::kInstallJournalValue, &v) == 0;
}

// The second run, and its final state against the clean install's; true
// when it converged.
bool SecondRunConverges(InstallScenario& s, const std::string& what) {
  const ProgramResult r = s.Install({"--engine-type=1"});
  EXPECT_EQ(r.exit_code, 0) << what << "\n" << s.harness().Log();
  const std::vector<std::string> differences = SnapshotDifferences(CleanInstall().snapshot, TakeSnapshot());
  EXPECT_TRUE(differences.empty()) << what << ": " << ::testing::PrintToString(differences);
  EXPECT_FALSE(JournalLeft()) << what;
  return r.exit_code == 0 && differences.empty() && !JournalLeft();
}

class KillPoints : public ::testing::TestWithParam<const char*> {};

TEST_P(KillPoints, SecondRunEndsAsACleanInstall) {
  CleanInstall();
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  s.PointAtServer();
  setenv("VELNORA_TEST_KILL_AT", GetParam(), 1);
  // Waited for as a killed process is, not for the end of its output: what
  // it started (the store client) may still be running when the next run
  // begins.
  Background first(InstallerArgs());
  unsetenv("VELNORA_TEST_KILL_AT");
  ASSERT_EQ(first.Wait(), 137) << "the kill point was not reached\n" << s.harness().Log();
  EXPECT_TRUE(JournalLeft());
  SecondRunConverges(s, GetParam());
  EXPECT_TRUE(s.harness().LogHas("install journal: an earlier install was not finished"));
}

// Every step boundary the journal records, in install order.
const char* const kKillPoints[] = {
    "started:install",          "started:registry_before", "finished:registry_before",
    "started:extract:velnora",  "finished:extract:velnora", "started:setup:velnora",
    "finished:setup:velnora",   "started:extract:box",      "started:setup:box",
    "finished:setup:box",       "started:registry_after",   "finished:registry_after",
    "started:shell_entries",    "finished:shell_entries",   "started:front_end",
    // The store client the killed run started is still running while the
    // next run sets the product up again.
    "finished:front_end",
};

INSTANTIATE_TEST_SUITE_P(Journal, KillPoints, ::testing::ValuesIn(kKillPoints),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == ':') c = '_';
                           }
                           return name;
                         });

// kill -9 while a setup program runs (it goes on by itself, as it would on
// Windows); the next run starts once it has ended.
TEST(Converge, KilledDuringTheSetupProgram) {
  CleanInstall();
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  s.PointAtServer();
  setenv("VELNORA_DEMO_SETUP_DELAY_MS", "2000", 1);
  {
    Background installer(InstallerArgs());
    unsetenv("VELNORA_DEMO_SETUP_DELAY_MS");
    ASSERT_TRUE(WaitFor([&] { return s.SetupRuns() >= 1; }, std::chrono::seconds(60))) << s.harness().Log();
    installer.Kill();
    installer.Wait();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  SecondRunConverges(s, "during setup");
}

// kill -9 at random moments of a whole install (VELNORA_RANDOM_KILLS real
// kills, 3 by default; VELNORA_RANDOM_SEED fixes the moments). The moments
// are drawn across a clean install's time; a run that ended before its
// moment is checked like the others but not counted as a kill, and the
// moments after it are drawn across that run's own time.
TEST(Converge, KilledAtRandomMoments) {
  const Baseline& clean = CleanInstall();
  const char* count_text = std::getenv("VELNORA_RANDOM_KILLS");
  const int count = count_text ? std::atoi(count_text) : 3;
  const char* seed_text = std::getenv("VELNORA_RANDOM_SEED");
  const unsigned seed = seed_text ? static_cast<unsigned>(std::atoi(seed_text)) : std::random_device{}();
  std::mt19937 random(seed);
  int64_t longest = clean.duration.count();
  int runs = 0, killed = 0, differing = 0;
  for (; killed < count && runs < 3 * count; ++runs) {
    const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int64_t>(0, longest)(random));
    InstallScenario s;
    s.Serve(InstallScenario::Engine());
    s.PointAtServer();
    {
      const auto start = std::chrono::steady_clock::now();
      Background installer(InstallerArgs());
      installer.Wait(delay);
      if (installer.pid() > 0) {
        installer.Kill();
        installer.Wait();
        ++killed;
      } else {
        longest = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      }
    }
    const std::string what = "run " + std::to_string(runs) + " killed at " + std::to_string(delay.count()) +
                             " ms (seed " + std::to_string(seed) + ")";
    differing += !SecondRunConverges(s, what);
  }
  std::printf("random kills: %d runs, %d killed before they ended, %d differing from a clean install (seed %u)\n",
              runs, killed, differing, seed);
  EXPECT_EQ(killed, count) << "runs kept ending before their kill";
}

}  // namespace
}  // namespace test
