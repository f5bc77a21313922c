#include "device_id/device_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/paths.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"

namespace device_id {
namespace {

using test::ReadFile;

// The size check is needed because find_first_not_of also returns npos for an empty string.
bool IsLowerHex32(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

Fingerprint Sample() {
  return {"0a1b2c3d4e5f", platform::DiskIdentity{"Disk Model", "SERIAL123", "FW1"}, "Some CPU @ 3.0GHz"};
}

class DeviceIdTest : public ::testing::Test {
 protected:
  test::TempPrefix prefix;
  // prefix must stay declared above path: members are initialised in declaration order and this
  // initialiser calls prefix.dir().
  std::string path = (prefix.dir() / "profile" / "GlobalMgr.db").string();
};

// Known answers, so that a change in how the identifier is made cannot pass
// unnoticed: MD5 of the adapter digits, the disk texts and the processor
// brand, and the part hashes in the profile.
TEST_F(DeviceIdTest, KnownAnswers) {
  EXPECT_EQ(ComputeDeviceId(Sample(), path), "1d7ec7a02519929bc98def369ff76eb6");
  const auto profile = ParseProfile(ReadFile(path));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->adapter_hash, "9eeb98ca3c2e1719ec769bafd50f2ba9");
  EXPECT_EQ(profile->disk_hash, "b43c089f0e3a4693b22fddf121cb11d2");
  EXPECT_EQ(profile->cpu_hash, "2e5fbf70bde9cd156f4aa43b0c82d882");
  std::filesystem::remove(path);
  EXPECT_EQ(ComputeDeviceId({"1a2b3c4d5e6f", std::nullopt, std::nullopt}, path), "6cbad22cdf655e9d49895421be36e118");
}

TEST_F(DeviceIdTest, StableWithAndWithoutProfile) {
  const std::string first = ComputeDeviceId(Sample(), path);
  EXPECT_TRUE(IsLowerHex32(first));
  // This call finds the profile written by the first one; the call after the removal has to reach
  // the same value from the fingerprint alone.
  EXPECT_EQ(ComputeDeviceId(Sample(), path), first);
  std::filesystem::remove(path);
  EXPECT_EQ(ComputeDeviceId(Sample(), path), first);
}

TEST_F(DeviceIdTest, ProfileLayout) {
  const std::string id = ComputeDeviceId(Sample(), path);
  const std::string text = ReadFile(path);
  const auto profile = ParseProfile(text);
  ASSERT_TRUE(profile);
  EXPECT_EQ(text, "[Profile]\r\nconfig1=" + id + "\r\nconfig2=" + profile->adapter_hash +
                      "\r\nconfig3=" + profile->disk_hash + "\r\nconfig4=" + profile->cpu_hash +
                      "\r\nconfig5=1\r\n");
  // MD5 of "0a1b2c3d4e5f".
  EXPECT_TRUE(IsLowerHex32(profile->adapter_hash));
  EXPECT_TRUE(IsLowerHex32(profile->disk_hash));
  EXPECT_TRUE(IsLowerHex32(profile->cpu_hash));
}

TEST_F(DeviceIdTest, ChangedAdapterKeepsIdentifier) {
  const std::string id = ComputeDeviceId(Sample(), path);
  Fingerprint changed = Sample();
  // The disk and processor still match their hashes in the profile, so the stored identifier is
  // kept.
  changed.adapter_hex = "ffeeddccbbaa";
  EXPECT_EQ(ComputeDeviceId(changed, path), id);
  // A changed processor is a different machine.
  Fingerprint other_cpu = Sample();
  other_cpu.cpu_brand = "Other CPU";
  EXPECT_NE(ComputeDeviceId(other_cpu, path), id);
}

TEST_F(DeviceIdTest, WrongLengthConfig1IsRewritten) {
  const std::string id = ComputeDeviceId(Sample(), path);
  std::string text = ReadFile(path);
  // find returns the first occurrence, which is the config1 value; the part hashes stay intact.
  text.replace(text.find(id), 32, "abc");
  // The temporary stream closes at the end of this statement, so the edited text is in the file
  // before ComputeDeviceId reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  EXPECT_EQ(ComputeDeviceId(Sample(), path), id);
  EXPECT_NE(ReadFile(path).find("config1=" + id + "\r\n"), std::string::npos);
}

TEST_F(DeviceIdTest, MissingPartsStillGiveAnIdentifier) {
  Fingerprint bare{"1a2b3c4d5e6f", std::nullopt, std::nullopt};
  const std::string id = ComputeDeviceId(bare, path);
  EXPECT_TRUE(IsLowerHex32(id));
  const auto profile = ParseProfile(ReadFile(path));
  EXPECT_TRUE(profile->disk_hash.empty());
  EXPECT_TRUE(profile->cpu_hash.empty());
  EXPECT_EQ(ComputeDeviceId(bare, path), id);
}

TEST(ChooseAdapter, RanksPhysicalWiredFirst) {
  auto adapter = [](uint32_t type, std::optional<uint32_t> media, std::string pnp, uint8_t last) {
    platform::NetAdapter a;
    a.type = type;
    a.media_subtype = media;
    a.pnp_instance_id = std::move(pnp);
    // The last address byte marks the adapter, so the expected text shows which one was picked: 4
    // gives "020000000004".
    a.address = {2, 0, 0, 0, 0, last};
    a.address_length = 6;
    return a;
  };
  const auto virt = adapter(6, std::nullopt, "", 1);
  const auto wifi = adapter(71, 2u, "PCI\\x", 2);
  const auto usb_wired = adapter(6, 1u, "USB\\x", 3);
  const auto pci_wired = adapter(6, 1u, "PCI\\x", 4);
  EXPECT_EQ(ChooseAdapterHex({virt, usb_wired, pci_wired}), "020000000004");
  EXPECT_EQ(ChooseAdapterHex({virt, usb_wired}), "020000000003");
  // A wireless adapter is never taken over a first adapter (type 71).
  EXPECT_EQ(ChooseAdapterHex({virt, wifi}), "020000000001");
  EXPECT_EQ(ChooseAdapterHex({wifi, usb_wired}), "020000000002");  // rank 1 beats rank 2
  EXPECT_EQ(ChooseAdapterHex({}), "1a2b3c4d5e6f");
  EXPECT_EQ(AdapterRank(pci_wired), 0);
  EXPECT_EQ(AdapterRank(wifi), 1);
  EXPECT_EQ(AdapterRank(usb_wired), 2);
  EXPECT_EQ(AdapterRank(virt), 3);
}

// Concurrent first callers get one value, which is the one in the profile
// of the test prefix.
TEST(GetDeviceId, ConcurrentFirstCallers) {
  test::TempPrefix prefix;
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes its own element,
  // so no lock is needed; i is captured by value because the loop goes on changing it.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&ids, i] { ids[i] = GetDeviceId(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_TRUE(IsLowerHex32(ids[0]));
  EXPECT_NE(ReadFile(ProfileFilePath()).find("config1=" + ids[0]), std::string::npos);
  // A path without a profile forces a fresh computation, which has to agree with the value the
  // threads got.
  EXPECT_EQ(ComputeDeviceId(MachineFingerprint(), (prefix.dir() / "fresh.db").string()), ids[0]);
}

// The profile's path is UTF-8 text: in a folder whose name the ANSI code
// page lacks (a user called 张三) the file is written and read back there.
TEST(DeviceIdFolderName, ProfileInAFolderWithChineseCharacters) {
  test::TempPrefix prefix;
  const std::filesystem::path folder = prefix.dir() / std::filesystem::path(u8"下载 张三");
  const std::filesystem::path file = folder / "GlobalMgr.db";
  const std::string path = platform::HostPathText(file);
  const std::string first = ComputeDeviceId(Sample(), path);
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  const auto profile = ParseProfile(ReadFile(file));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->id, first);
  // A stored identifier is kept, so it must be read from the same file.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << FormatProfile({std::string(32, 'e'), profile->adapter_hash, profile->disk_hash, profile->cpu_hash, 1});
  EXPECT_EQ(ComputeDeviceId(Sample(), path), std::string(32, 'e'));
}

}  // namespace
}  // namespace device_id
