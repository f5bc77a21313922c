#include "devar/slice_plan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "devar/slice_manager.h"
#include "platform/paths.h"
#include "tests/support/temp_prefix.h"

namespace devar {
namespace {

struct PlanCase {
  const char* what;
  int64_t size;
  bool ranges;
  int32_t policy;
  int64_t value;
  std::vector<std::array<int64_t, 3>> expected;  // index, begin, end
};

// The first two rows sit on either side of the automatic limit: 15728640 bytes stay whole, and one
// byte more gives slices of 10485760 and 5242881 bytes.
TEST(SlicePlan, CutsByPolicy) {
  const PlanCase cases[] = {
      {"15 MiB is one slice", 15728640, true, 0, 0, {{1, 0, 15728639}}},
      {"one byte more: 10 MiB slices", 15728641, true, 0, 0, {{1, 0, 10485759}, {2, 10485760, 15728640}}},
      {"25 MiB: three", 26214400, true, 0, 0, {{1, 0, 10485759}, {2, 10485760, 20971519}, {3, 20971520, 26214399}}},
      {"policy 1: size", 10, true, 1, 4, {{1, 0, 3}, {2, 4, 7}, {3, 8, 9}}},
      {"policy 2: count, last takes the rest", 10, true, 2, 3, {{1, 0, 2}, {2, 3, 5}, {3, 6, 9}}},
      {"policy 2: count 0", 10, true, 2, 0, {}},
      {"policy 2: more slices than bytes", 10, true, 2, 20, {}},
      {"policy 1: size 0", 10, true, 1, 0, {}},
      {"unknown policy", 10, true, 7, 4, {}},
      {"no ranges: one open slice", 26214400, false, 0, 0, {{0, 0, -1}}},
      {"size unknown: one open slice", -1, true, 0, 0, {{0, 0, -1}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = PlanSliceRanges(c.size, c.ranges, c.policy, c.value);
    // Must stop the test on a mismatch, because the loop indexes expected by the plan's length.
    ASSERT_EQ(plan.size(), c.expected.size());
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].index, c.expected[i][0]);
      EXPECT_EQ(plan[i].begin, c.expected[i][1]);
      EXPECT_EQ(plan[i].end, c.expected[i][2]);
    }
  }
}

TEST(SlicePlan, ManagerCreatesThePreSizedFileAndListsTheSlices) {
  test::TempPrefix prefix;
  DownloadOptions options;
  std::string lines;
  // Lines are appended to one string, so the comparison below also fixes their order and line
  // ends.
  options.verbose_callback = [&](const std::string& line) { lines += line; };
  options.target_path = "C:\\dl\\pkg.7z";
  auto manager = std::make_shared<SliceManager>(&options, "");
  manager->SetFileInfo(26214400, "");
  ASSERT_EQ(manager->PlanSlices(true), Result::SUCCESSED);
  // The number in parentheses is end - begin + 1, so the last slice shows 26214399 - 20971520 + 1
  // = 5242880.
  EXPECT_EQ(lines,
            "<1> [0~10485759] (10485760), Disk: 0, Buffer: 0\r\n"
            "<2> [10485760~20971519] (10485760), Disk: 0, Buffer: 0\r\n"
            "<3> [20971520~26214399] (5242880), Disk: 0, Buffer: 0\r\n");
  // The file has its full length as soon as planning returns, before anything is written to it
  // here.
  EXPECT_EQ(std::filesystem::file_size(platform::HostPath("C:\\dl\\pkg.7z.temp")), 26214400u);

  // The callback keeps appending, so the first listing has to go before the second plan.
  lines.clear();
  manager->SetFileInfo(-1, "");
  ASSERT_EQ(manager->PlanSlices(false), Result::SUCCESSED);
  EXPECT_EQ(lines, "<0> [0~-1] (*), Disk: 0, Buffer: 0\r\n");
  manager->Release();
}

// Adding up lengths is not enough: 0-5 and 2-5 hold 6 + 4 = 10 bytes, yet bytes 6 to 9 of a
// 10-byte file are missing. An open slice passes only alone and from 0; beside 0-9 it fails
// whichever of the two sorts first.
TEST(SlicePlan, ResumedLayoutMustCoverTheFileExactly) {
  const struct {
    const char* what;
    std::vector<SliceRange> slices;
    int64_t size;
    bool covers;
  } cases[] = {
      {"planned cut", {{1, 0, 3}, {2, 4, 7}, {3, 8, 9}}, 10, true},
      {"any order, split-off slice last", {{1, 0, 3}, {3, 8, 9}, {2, 4, 7}}, 10, true},
      {"one open slice", {{0, 0, -1}}, 10, true},
      {"overlap adding up to the size", {{1, 0, 5}, {2, 4, 7}}, 8, false},
      {"overlap with capacities that add up", {{1, 0, 5}, {2, 2, 5}}, 10, false},
      {"gap", {{1, 0, 3}, {2, 5, 9}}, 10, false},
      {"short of the end", {{1, 0, 3}, {2, 4, 8}}, 10, false},
      {"past the end", {{1, 0, 3}, {2, 4, 10}}, 10, false},
      {"not from 0", {{1, 1, 9}}, 10, false},
      {"empty list", {}, 10, false},
      {"open slice beside others", {{0, 0, -1}, {1, 0, 9}}, 10, false},
      {"open slice not at 0", {{0, 4, -1}}, 10, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SlicesCoverFile(c.slices, c.size), c.covers) << c.what;
}

}  // namespace
}  // namespace devar

namespace devar {
namespace {

struct CutCase {
  const char* what;
  int64_t begin, end, written;
  std::vector<int64_t> damaged;
  std::vector<std::array<int64_t, 4>> expected;  // begin, end, written, first chunk
};

// Chunks of 10 bytes; every piece ends at a damaged chunk (fetched again
// alone) or at the slice's end.
TEST(SlicePlan, CutsAResumedSliceAroundDamagedChunks) {
  const CutCase cases[] = {
      {"no damage", 100, 199, 55, {}, {{100, 199, 55, 0}}},
      {"first chunk", 100, 199, 55, {0}, {{100, 109, 0, 0}, {110, 199, 45, 1}}},
      {"middle chunk", 100, 199, 55, {2}, {{100, 129, 20, 0}, {130, 199, 25, 3}}},
      {"two neighbours", 100, 199, 55, {2, 3}, {{100, 129, 20, 0}, {130, 139, 0, 3}, {140, 199, 15, 4}}},
      {"the partial last chunk", 100, 199, 55, {5}, {{100, 199, 50, 0}}},
      {"the full last chunk", 100, 199, 60, {5}, {{100, 199, 50, 0}}},
      {"a complete slice's last chunk", 100, 199, 100, {9}, {{100, 199, 90, 0}}},
      {"middle and last", 100, 199, 55, {1, 5}, {{100, 119, 10, 0}, {120, 199, 30, 2}}},
      {"open range keeps what precedes", 0, -1, 55, {2, 4}, {{0, -1, 20, 0}}},
  };
  for (const auto& c : cases) {
    const auto pieces = CutAroundDamage(c.begin, c.end, c.written, c.damaged, 10);
    std::vector<std::array<int64_t, 4>> got;
    for (const auto& p : pieces) got.push_back({p.begin, p.end, p.written, p.first_chunk});
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace devar
