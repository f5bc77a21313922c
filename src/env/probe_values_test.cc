/*
 * Tests the values that probes hand over through the registry, together with the security product
 * sum, the disc type rule, the ximor library loader and the machine record. Tests that touch
 * stored values first create a temporary prefix and then initialise the product settings for
 * "Velnora", so they start without values from an earlier test. Caches held in function statics
 * are not reset by a new prefix, so the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/product_settings.h"
#include "env/drive_probe.h"
#include "env/handover_values.h"
#include "env/machine_probe.h"
#include "env/security_software.h"
#include "env/vdi_disc_type.h"
#include "env/ximor_id.h"
#include "platform/registry.h"
#include "tests/support/temp_prefix.h"

namespace env {
namespace {

// The product key as literal text, so raw reads and writes can go around the hand-over helpers.
const char kKey[] = "SOFTWARE\\Morvane\\Velnora";

TEST(HandOverValues, QwordRules) {
  test::TempPrefix prefix;
  common::ProductSettings::Instance().Init("Velnora");
  EXPECT_FALSE(ReadHandOverValue(kVtState).has_value());  // key missing
  ASSERT_TRUE(WriteHandOverValue(kVtState, 1));          // creates the key
  platform::RegValue raw;
  // Read raw because a round trip through the helpers alone would not show the stored type or its
  // width of 8 bytes.
  ASSERT_EQ(platform::reg::QueryValue(platform::Hive::kLocalMachine, kKey, kVtState, &raw), 0);
  EXPECT_EQ(raw.type, platform::RegType::kQword);
  EXPECT_EQ(raw.data.size(), 8u);
  EXPECT_EQ(ReadHandOverValue(kVtState), 1);
  // Taken as a signed 32-bit number.
  ASSERT_TRUE(WriteHandOverValue(kHyperVState, 0x100000005LL));
  // 0x100000005 is 2^32 + 5, so dropping the high half leaves 5.
  EXPECT_EQ(ReadHandOverValue(kHyperVState), 5);
  ASSERT_TRUE(WriteHandOverValue(kHyperVState, -1));
  EXPECT_EQ(ReadHandOverValue(kHyperVState), -1);
  // Any other type reads as absent.
  ASSERT_EQ(platform::reg::SetValue(platform::Hive::kLocalMachine, kKey, kVdiImageDiscType,
                                    platform::RegValue::Dword(1)),
            0);
  EXPECT_FALSE(ReadHandOverValue(kVdiImageDiscType).has_value());
}

TEST(RecordVirtualizationState, WritesWhatCanBeTold) {
  test::TempPrefix prefix;
  common::ProductSettings::Instance().Init("Velnora");
  RecordVirtualizationState();
  const int hv = IsHypervisorPresent();
  EXPECT_EQ(ReadHandOverValue(kHyperVState), hv == -1 ? std::nullopt : std::optional<int32_t>(hv));
  // The expected value depends on the machine. With a hypervisor VT must be in use, so 1 is
  // written; without one and with unknown support nothing is. In the remaining case the firmware
  // flag decides, and since it is not read here, nothing is asserted.
  if (hv == 1) {
    EXPECT_EQ(ReadHandOverValue(kVtState), 1);
  } else if (GetVtSupport() == -1) {
    EXPECT_FALSE(ReadHandOverValue(kVtState).has_value());
  }
}

TEST(SecuritySoftware, SumTable) {
  const auto& table = SecurityProductTable();
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[0].code, 1u);
  EXPECT_EQ(table[4].code, 10000u);
  struct Case {
    std::vector<std::string> names;
    unsigned sum;
  };
  // Fragments come from the table, so the cases follow its row order instead of repeating product
  // names.
  const std::string own = table[0].fragment;
  const std::string second = table[1].fragment;
  const std::string third = table[2].fragment;
  // In the fourth case the third fragment stands first in the name, yet the second row wins with
  // 10, because rows are tried in table order. Two names with the third fragment give 100, not
  // 200. One name for each of the five rows gives 11111.
  for (const Case& c : std::vector<Case>{
           {{}, 0},
           {{"Firefox", ""}, 0},
           {{own + " 2024"}, 1},
           {{"x " + third + " and " + second}, 10},  // first row that matches counts
           {{third + " Free", third + " Total"}, 100},  // same code once
           {{own, second, third, table[3].fragment, std::string(table[4].fragment) + "Tk"}, 11111},
       }) {
    EXPECT_EQ(SecuritySoftwareSum(c.names), c.sum);
  }
}

// Outside the store client the value is only read: absent gives 0 and is
// read again next time; a present value is cached.
TEST(SecuritySoftware, InstallerReadsWhatTheStoreLeft) {
  test::TempPrefix prefix;
  common::ProductSettings::Instance().Init("Velnora");
  // Holds only while no earlier call in this process has found a value, since a found value stays
  // cached.
  EXPECT_EQ(GetSecuritySoftwareType(), 0u);
  ASSERT_TRUE(WriteHandOverValue(kSecuritySoftwareType, 1010));
  EXPECT_EQ(GetSecuritySoftwareType(), 1010u);
  ASSERT_TRUE(WriteHandOverValue(kSecuritySoftwareType, 1));
  // The stored value is now 1, but the 1010 found by the previous call is returned without another
  // read.
  EXPECT_EQ(GetSecuritySoftwareType(), 1010u);
}

TEST(VdiDiscType, Rules) {
  // Only the drive letter counts, in either case. E is not among "CD", while a share path and
  // empty text have no drive letter, so all three give 0.
  EXPECT_EQ(VdiDiscTypeFor("D:\\Program Files\\Morvane\\Velnora\\Image", "CD"), 1);
  EXPECT_EQ(VdiDiscTypeFor("d:\\x", "CD"), 1);
  EXPECT_EQ(VdiDiscTypeFor("E:\\x", "CD"), 0);
  EXPECT_EQ(VdiDiscTypeFor("\\\\server\\share", "CD"), 0);
  EXPECT_EQ(VdiDiscTypeFor("", "CD"), 0);
}

TEST(VdiDiscType, ComputeWritesTheMachinesAnswer) {
  test::TempPrefix prefix;
  common::ProductSettings::Instance().Init("Velnora");
  // Called directly and not through the background task, so the value is written before it is read
  // below.
  ComputeVdiDiscType();
  FixedDriveMap map;
  map.FindSsdDrives();
  // The image folder is expected on drive C, so the answer is 1 exactly when C is among the
  // solid-state letters of a drive map built here.
  const bool c_is_ssd = map.ssd_letters().find('C') != std::string::npos;
  EXPECT_EQ(ReadHandOverValue(kVdiImageDiscType), c_is_ssd ? 1 : 0);
}

TEST(Ximor, MissingLibraryIsRetriedAndEmpty) {
  test::TempPrefix prefix;
  common::ProductSettings::Instance().Init("Velnora");
  EXPECT_EQ(LoadXimorFrom("C:\\nowhere"), kXimorMissing);
  EXPECT_EQ(GetXimorId(), "");
  // Asked twice because a failed load is not remembered: the second call tries again and still
  // gives empty text.
  EXPECT_EQ(GetXimorId(), "");
  ASSERT_TRUE(common::ProductSettings::RegSetString(common::Hive::kLocalMachine, kKey, "Q36", "stored-id"));
  // The stored setting is looked up before the library, so an identifier comes back although no
  // library was ever loaded.
  EXPECT_EQ(GetXimorId(), "stored-id");
}

// Only a library that no one but an administrator can change is loaded;
// another is refused before it is opened.
TEST(Ximor, LibraryOthersCanChangeIsNeverLoaded) {
  test::TempPrefix prefix;
  common::ProductSettings::Instance().Init("Velnora");
  const std::filesystem::path dir = prefix.dir() / "drive_c" / "installer";
  std::filesystem::create_directories(dir);
  // Plain text cannot be loaded as a library. That separates the two outcomes: a load failure
  // shows the permission check was passed, and kXimorUntrusted shows the file was refused before
  // the attempt.
  std::ofstream(dir / "ximor.dll") << "not a library";
  // Set explicitly so that the umask of the test run does not decide the outcome.
  std::filesystem::permissions(dir / "ximor.dll", std::filesystem::perms(0644));
  EXPECT_EQ(LoadXimorFrom("C:\\installer"), kXimorLoadFailed);  // trusted, so it was tried
  std::filesystem::permissions(dir / "ximor.dll", std::filesystem::perms(0666));
  EXPECT_EQ(LoadXimorFrom("C:\\installer"), kXimorUntrusted);
  // The file is put back to 0644 so that only the folder, writable by everyone, can cause the next
  // refusal. Whoever can write to the folder could replace the file in it.
  std::filesystem::permissions(dir / "ximor.dll", std::filesystem::perms(0644));
  std::filesystem::permissions(dir, std::filesystem::perms(0777));
  EXPECT_EQ(LoadXimorFrom("C:\\installer"), kXimorUntrusted);
}

// Filled once; concurrent callers wait for the graphics probe and all see
// the same record.
TEST(FillMachineInfo, OnceAndComplete) {
  test::TempPrefix prefix;
  common::ProductSettings::Instance().Init("Velnora");
  std::vector<std::thread> callers;
  // Four callers at once. After the joins the record must be complete, whichever of them filled
  // it.
  for (int i = 0; i < 4; ++i) callers.emplace_back(FillMachineInfo);
  for (auto& t : callers) t.join();
  const MachineInfo info = GetMachineInfo();
  EXPECT_GE(info.cpu_core_number, 1);
  EXPECT_GE(info.physical_memory, 1);
  EXPECT_NE(info.architecture, "");
  EXPECT_NE(info.cpu_vendor, "");
  EXPECT_EQ(info.guid.size(), 32u);
  EXPECT_FALSE(info.graphics_vendor.empty());
  EXPECT_EQ(info.client_type, 0);
  FillMachineInfo();
  // A further call must keep the guid, which shows that the record is not filled anew.
  EXPECT_EQ(GetMachineInfo().guid, info.guid);
}

}  // namespace
}  // namespace env
