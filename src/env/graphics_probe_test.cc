/*
 * Checks the graphics probe from its text rules up to a real context. The first tests feed fixed
 * strings, lists and times to the pure functions. The record tests replace the OpenGL probe with a
 * fake one and follow the facts through LoadCache, Fetch and WaitDone, with the registry cache as
 * the state shared between two records. The last tests start real child processes and compare
 * their answer with a probe made in this process.
 */
#include "env/graphics_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/product_settings.h"
#include "env/graphics_probe_child.h"
#include "env/program_name.h"
#include "platform/paths.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"

namespace env {
namespace {

TEST(ClassifyGraphicsVendor, Table) {
  struct Case {
    const char* vendor;
    const char* renderer;
    const char* expected;
  };
  // Both strings count: vendor "X" says nothing, yet "Radeon" in the renderer gives AMD.
  // Lower-case "microsoft" still matches, while lower-case "nvidia" does not.
  for (const Case& c : std::vector<Case>{
           {"NVIDIA Corporation", "GeForce RTX 3060", "NVIDIA"},
           {"ATI Technologies Inc.", "AMD Radeon RX 6600", "AMD"},
           {"X", "Radeon Pro", "AMD"},
           {"Intel", "Mesa Intel(R) UHD Graphics 620", "Intel"},
           {"Qualcomm", "Adreno 690", "Qualcomm"},
           {"microsoft corporation", "Basic Render Driver", "Microsoft"},
           {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "UNKNOWN"},
           {"nvidia", "geforce", "UNKNOWN"},  // the first keywords compare case-sensitively
       }) {
    EXPECT_EQ(ClassifyGraphicsVendor(c.vendor, c.renderer), c.expected) << c.vendor << " / " << c.renderer;
  }
}

TEST(CutVersionText, KeepsTheNumbers) {
  EXPECT_EQ(CutVersionText("4.5.0 NVIDIA 537.13"), "4.5.0");
  EXPECT_EQ(CutVersionText("4.5 (Core Profile) Mesa 22.3.6"), "4.5");
  EXPECT_EQ(CutVersionText(""), "");
}

// The report holds four card names, one before the display section and one after it; just the two
// between the headings may come out.
TEST(ParseDxdiagReport, DisplaySectionOnly) {
  const std::string report =
      "System Information\r\n   Card name: not an adapter\r\n"
      "---------------\r\nDisplay Devices\r\n---------------\r\n"
      "           Card name: NVIDIA GeForce RTX 3060\r\n"
      "        Manufacturer: NVIDIA\r\n"
      "      Driver Version: 31.0.15.3713\r\n"
      "    Driver Date/Size: 8/14/2023 8:00:00 PM, 1234 bytes\r\n"
      "           Card name: Intel(R) UHD Graphics 770\r\n"
      "        Manufacturer: Intel Corporation\r\n"
      "      Driver Version: 31.0.101.4502\r\n"
      "    Driver Date/Size: 6/8/2023, 99 bytes\r\n"
      "-------------\r\nSound Devices\r\n-------------\r\n"
      "           Card name: after the section\r\n";
  const auto list = ParseDxdiagReport(report);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(list[0].manufacturer, "NVIDIA");
  EXPECT_EQ(list[0].driver_version, " 31.0.15.3713");  // all text after the colon
  // The date ends at the comma, so the size after it is dropped, while the time of day stays when
  // the report gives one.
  EXPECT_EQ(list[0].driver_date, "8/14/2023 8:00:00 PM");
  EXPECT_EQ(list[1].driver_date, "6/8/2023");
  // Without the "Display Devices" heading even well-formed adapter lines yield nothing.
  EXPECT_TRUE(ParseDxdiagReport("Card name: x\r\nDriver Date/Size: 1/1/2020, 1\r\n").empty());
}

TEST(MatchAdapters, Table) {
  // The order matters to the cases below: the NVIDIA match is the second entry, so the "second"
  // fields must come from the first, and the other way round for Intel.
  const std::vector<AdapterEntry> two = {{"Intel(R) UHD Graphics", "Intel Corporation", "1.0", "1/1/2023"},
                                         {"NVIDIA GeForce RTX", "NVIDIA", "2.0", "2/2/2023"}};
  GraphicsInfo nvidia;
  nvidia.opengl_vendor = "NVIDIA Corporation";
  ASSERT_TRUE(MatchAdapters(&nvidia, two));
  EXPECT_EQ(nvidia.driver_version, "2.0");
  EXPECT_EQ(nvidia.second_type, "Intel(R) UHD Graphics");
  EXPECT_EQ(nvidia.second_vendor, "Intel Corporation");
  EXPECT_EQ(nvidia.card_count, 2);

  GraphicsInfo intel;
  // The vendor stays empty here, so the match has to come from the renderer text.
  intel.opengl_renderer = "Mesa Intel(R) UHD";
  ASSERT_TRUE(MatchAdapters(&intel, two));
  EXPECT_EQ(intel.driver_version, "1.0");
  EXPECT_EQ(intel.second_type, "NVIDIA GeForce RTX");

  GraphicsInfo single;
  single.opengl_vendor = "Intel";
  ASSERT_TRUE(MatchAdapters(&single, {two[0]}));
  // A match without another adapter is still true, but the count stays 0 rather than becoming 1;
  // it turns 2 when a second adapter is found.
  EXPECT_EQ(single.card_count, 0);
  EXPECT_TRUE(single.second_type.empty());

  GraphicsInfo unknown;
  unknown.opengl_vendor = "Mesa";
  unknown.opengl_renderer = "llvmpipe";
  // No keyword matches, so a list of two adapters still leaves the count at 0.
  EXPECT_FALSE(MatchAdapters(&unknown, two));
  EXPECT_EQ(unknown.card_count, 0);
}

// Seven days are 7 * 24 * 3600 * 1000 = 604,800,000 ms. A stamp of exactly that age is still fresh
// and one millisecond more makes it stale; a missing stamp counts as stale.
TEST(OpenglStampStale, SevenDays) {
  const uint64_t now = 1'800'000'000'000;
  EXPECT_TRUE(OpenglStampStale(std::nullopt, now));
  EXPECT_FALSE(OpenglStampStale(now - 604'800'000, now));
  EXPECT_TRUE(OpenglStampStale(now - 604'800'001, now));
  EXPECT_FALSE(OpenglStampStale(now - 1000, now));
}

// Leaves vendor_class empty, so the "NVIDIA" that the record test expects must be worked out by
// the record from these strings.
void FakeProbe(GraphicsInfo* info) {
  info->opengl_vendor = "NVIDIA Corporation";
  info->opengl_renderer = "GeForce GTX 1080";
  info->opengl_version = "4.6.0";
  info->opengl_major = 4;
  info->opengl_minor = 6;
}

// The probe runs when the stamp is missing, writes the cache and the stamp;
// a second record of the same program then loads the cache and, the stamp
// being fresh, does not probe again.
TEST(GraphicsRecord, ProbesOnceAWeekAndCaches) {
  test::TempPrefix prefix;
  common::ProductSettings::Instance().Init("Velnora");
  std::atomic<int> probes{0};
  {
    // The inner block ends this record before the next one starts: its destructor joins the
    // adapter task, so the second record meets a settled cache.
    GraphicsRecord record([&](GraphicsInfo* i) { ++probes, FakeProbe(i); });
    record.LoadCache();
    // Nothing is cached yet, so loading leaves the default version in place.
    EXPECT_EQ(record.Snapshot().opengl_version, "0.0.0");
    record.Fetch();
    const GraphicsInfo info = record.WaitDone();
    EXPECT_TRUE(info.done);
    EXPECT_EQ(info.vendor_class, "NVIDIA");
  }
  EXPECT_EQ(probes, 1);
  GraphicsRecord again([&](GraphicsInfo* i) { ++probes, FakeProbe(i); });
  again.LoadCache();
  const GraphicsInfo cached = again.Snapshot();
  EXPECT_EQ(cached.opengl_renderer, "GeForce GTX 1080");
  EXPECT_EQ(cached.opengl_major, 4);
  EXPECT_EQ(cached.vendor_class, "NVIDIA");
  // Loading brings back the facts but not done; a waiter is released by Fetch, even when Fetch
  // finds the stamp fresh and skips the probe.
  EXPECT_FALSE(cached.done);
  again.Fetch();
  EXPECT_TRUE(again.WaitDone().done);
  EXPECT_EQ(probes, 1);
  // The stamp's value name ends in the program's file name, so each program name has its own seven
  // days.
  EXPECT_TRUE(common::ProductSettings::RegGetQword(common::Hive::kCurrentUser,
                                                   "SOFTWARE\\Morvane\\Velnora\\Duration",
                                                   "FetchOpenglInfo" + ProgramFileName())
                  .has_value());
}

// A probe that cannot make a context still sets done, so waiters return.
TEST(GraphicsRecord, FailedProbeStillSetsDone) {
  test::TempPrefix prefix;
  common::ProductSettings::Instance().Init("Velnora");
  GraphicsRecord record([](GraphicsInfo*) {});
  record.LoadCache();
  // Started before Fetch, so the waiter can already be blocked when done is set. Were done left
  // unset after a failed probe, the join below would hang.
  std::thread waiter([&] { EXPECT_TRUE(record.WaitDone().done); });
  record.Fetch();
  waiter.join();
  EXPECT_EQ(record.Snapshot().opengl_version, "0.0.0");
  // The field starts out empty, so "UNKNOWN" shows that classification also ran on the empty
  // strings of a failed probe.
  EXPECT_EQ(record.Snapshot().vendor_class, "UNKNOWN");
}

// Libraries that making an OpenGL context maps into a process: the driver,
// its shader compiler and the dispatch tables behind them.
std::string MappedGraphicsDriver() {
  // When this file cannot be opened the loop never runs and the result is empty, the same as with
  // no driver mapped. The child test therefore also checks that a mapped driver is found.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    for (const char* lib : {"_dri.so", "libLLVM", "libEGL_mesa", "libgallium", "libglapi", "libnvidia"}) {
      // The whole line is returned, so that a failed comparison prints which library was mapped
      // and from where.
      if (line.find(lib) != std::string::npos) return line;
    }
  }
  return {};
}

// The installer's hidden option probes in a child: the answers are those of
// a probe in this process, and nothing of the driver is mapped here until
// this process probes itself.
TEST(OpenglProbeChild, SameAnswersWithoutTheDriverInThisProcess) {
  test::TempPrefix prefix;
  common::ProductSettings::Instance().Init("Velnora");
  const char* bin = std::getenv("VELNORA_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  // The driver stays mapped once loaded, so this test needs a process that has not probed yet, and
  // its own probe has to come after the child's.
  ASSERT_EQ(MappedGraphicsDriver(), "");

  platform::OpenglFacts child;
  ASSERT_TRUE(ProbeOpenglInChild(std::string(bin) + "/VelnoraInstaller.exe", &child));
  EXPECT_EQ(MappedGraphicsDriver(), "");
  const auto temp = platform::HostPath(common::ProductSettings::Instance().TempFolder(common::kTempBase));
  // The child's result file lived in this folder; an empty folder shows that the parent removed
  // it.
  for (const auto& e : std::filesystem::directory_iterator(temp)) ADD_FAILURE() << "left behind: " << e.path();

  platform::OpenglFacts here;
  const bool made = platform::ProbeOpenglContext(&here);
  // Also holds on a machine where no context can be made: both sides must then report the same
  // failure and the same facts.
  EXPECT_EQ(child.strings_read, made);
  EXPECT_EQ(child.core_major, here.core_major);
  EXPECT_EQ(child.core_minor, here.core_minor);
  EXPECT_EQ(child.vendor, here.vendor);
  EXPECT_EQ(child.renderer, here.renderer);
  EXPECT_EQ(child.version, here.version);
  if (made) {
    EXPECT_NE(MappedGraphicsDriver(), "") << "the check must see a driver that is mapped";
  }

  GraphicsInfo info;
  ApplyOpenglFacts(child, &info);
  if (made) {
    EXPECT_EQ(info.opengl_renderer, here.renderer);
    EXPECT_EQ(info.opengl_version, CutVersionText(here.version));
    EXPECT_EQ(info.vendor_class, ClassifyGraphicsVendor(here.vendor, here.renderer));
  }
}

// A child that does not answer leaves the facts as they were.
TEST(OpenglProbeChild, ChildThatFailsLeavesTheFacts) {
  test::TempPrefix prefix;
  common::ProductSettings::Instance().Init("Velnora");
  platform::OpenglFacts facts;
  facts.vendor = "kept";
  // This program starts but exits with 1, while the next one cannot start at all; both ways must
  // return false before the facts are assigned.
  EXPECT_FALSE(ProbeOpenglInChild("/bin/false", &facts));
  EXPECT_FALSE(ProbeOpenglInChild("/nonexistent/program", &facts));
  EXPECT_EQ(facts.vendor, "kept");
}

}  // namespace
}  // namespace env
