/*
 * Checks the pure rules against fixed inputs, then runs the live probes on whatever machine
 * executes the test. The rule tables need no hardware, so they hold exact expected values. The
 * live checks cannot know the processor or memory, so they assert ranges, non-empty text and equal
 * answers on repeated calls.
 */
#include "env/machine_probe.h"

#include <gtest/gtest.h>

namespace env {
namespace {

TEST(VirtualizationRules, Table) {
  struct Case {
    int hypervisor, vt;
    bool firmware;
    int enabled;
    std::optional<int> recorded;
  };
  // Where the enabled state is unknown (-1) nothing is recorded, so -1 never reaches the stored
  // value. A hypervisor that is present gives 1 even with VT support 0 and the firmware flag off.
  for (const Case& c : std::vector<Case>{
           {1, -1, false, 1, 1},
           {1, 0, false, 1, 1},
           {0, -1, false, -1, std::nullopt},
           {-1, -1, true, -1, std::nullopt},  // neither Intel nor AMD, no hypervisor: nothing written
           {0, 1, true, 1, 1},
           {0, 1, false, 0, 0},
           {-1, 0, true, 0, 0},
       }) {
    EXPECT_EQ(VtEnabledFrom(c.hypervisor, c.vt, c.firmware), c.enabled) << c.hypervisor << c.vt << c.firmware;
    EXPECT_EQ(VtStateToRecord(c.hypervisor, c.vt, c.firmware), c.recorded) << c.hypervisor << c.vt << c.firmware;
  }
}

TEST(PureRules, Table) {
  EXPECT_EQ(StripBaseBoardVendor("Manufacturer  \r\r\nMicro-Star International Co., Ltd.  \r\r\n\r\r\n"),
            "Micro-StarInternationalCo.,Ltd.");
  EXPECT_EQ(StripBaseBoardVendor(""), "");
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  EXPECT_EQ(MemoryGbFrom(16ull * 1024 * 1024, 0), 16);
  EXPECT_EQ(MemoryGbFrom(std::nullopt, 15 * kGiB + 8 * (kGiB / 10)), 16);  // 15.8 GiB visible
  // An installed size of 0 counts as no answer, so the total in bytes decides.
  EXPECT_EQ(MemoryGbFrom(0, 8 * kGiB), 8);
  EXPECT_EQ(SpecialInstructionFrom((1u << 28) | (1u << 25) | (1u << 22), 1u << 5), 1111);
  // Bit 25 alone (AES) sets only the hundreds digit.
  EXPECT_EQ(SpecialInstructionFrom(1u << 25, 0), 100);
  EXPECT_EQ(ArchitectureNameFor(9), "x64");
  EXPECT_EQ(ArchitectureNameFor(12), "ARM64");
  EXPECT_EQ(ArchitectureNameFor(0), "x86");
  EXPECT_EQ(ArchitectureNameFor(0xFFFF), "Unknown");
  // A highest leaf of 0 leaves the vendor unknown even when the text names one.
  EXPECT_EQ(VendorCodeFor(0, "GenuineIntel"), 0);
  EXPECT_EQ(VendorCodeFor(13, "GenuineIntel"), 1);
  EXPECT_EQ(VendorCodeFor(13, "AuthenticAMD"), 2);
  EXPECT_EQ(VendorCodeFor(13, "HygonGenuine"), 3);
  EXPECT_STREQ(CpuVendorName(2), "AMD");
  EXPECT_EQ(LocaleTextFrom("zh", "CN"), "zh-CN");
  EXPECT_EQ(LocaleTextFrom(std::nullopt, "CN"), "DEFAULT_VALUE-CN");
  EXPECT_EQ(LocaleTextFrom(std::nullopt, std::nullopt), "DEFAULT_VALUE-DEFAULT_VALUE");
  // The low 16 bits, 0x585D, are 22621.
  EXPECT_EQ(OsVersionTextFrom(10, 0, 0x4000585D), "10.0.22621");  // flag bits in the high half
}

// The live probes answer without raising and stay the same within a run.
TEST(LiveProbes, StableAndInRange) {
  EXPECT_GE(IsHypervisorPresent(), -1);
  EXPECT_LE(IsHypervisorPresent(), 1);
  EXPECT_EQ(GetVtSupport(), GetVtSupport());
  EXPECT_GE(GetPhysicalMemoryGb(), 1);
  EXPECT_NE(GetArchitectureName(), "");
  // Starts non-empty because a processor without a brand leaves the text as it was.
  std::string brand = "unchanged";
  const int vendor = GetCpuBrandAndVendor(&brand);
  EXPECT_GE(vendor, 0);
  EXPECT_LE(vendor, 3);
  EXPECT_FALSE(brand.empty());
  EXPECT_EQ(GetCpuSpecialInstruction(), GetCpuSpecialInstruction());
  EXPECT_NE(GetLocaleText().find('-'), std::string::npos);
}

}  // namespace
}  // namespace env
