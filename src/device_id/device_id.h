// The device identifier sent with every report and the update request: 16
// bytes shown as 32 lower-case hex digits, derived from the network adapter
// address, the first disk's identity and the processor brand, and kept in the
// profile file "GlobalMgr.db" (roaming application data, Morvane\tollex) so
// that a change of one part does not change it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/machine_facts.h"

namespace device_id {

// The same text for every call of a process; the first caller computes it
// while concurrent callers wait.
std::string GetDeviceId();

// The parts the identifier is made of; each may be missing.
struct Fingerprint {
  std::string adapter_hex;                      // 12 lower-case hex digits (always present)
  std::optional<platform::DiskIdentity> disk;   // first physical disk
  std::optional<std::string> cpu_brand;         // processor brand text
};

// The stored profile: config1..config5.
struct DeviceProfile {
  std::string id;           // config1
  std::string adapter_hash; // config2
  std::string disk_hash;    // config3
  std::string cpu_hash;     // config4
  long flag = 0;            // config5
};

// The adapter whose address names the machine: the first listed, replaced
// by an Ethernet (6) or PPP (23) adapter of lower rank (0 PCI wired, 1
// wireless, 2 other wired, 3 anything else). The fixed 1A2B3C4D5E6F when
// none has an address.
std::string ChooseAdapterHex(const std::vector<platform::NetAdapter>& adapters);
int AdapterRank(const platform::NetAdapter& adapter);

Fingerprint MachineFingerprint();

// Profile text: "[Profile]\r\n" then config1..config5 as key=value lines,
// each ended by "\r\n".
std::string FormatProfile(const DeviceProfile& profile);
std::optional<DeviceProfile> ParseProfile(const std::string& text);

// The identifier for a fingerprint, using and rewriting the profile file at
// profile_path (a host path as UTF-8 text, platform::HostPathText; its
// folder is created when missing).
std::string ComputeDeviceId(const Fingerprint& fp, const std::string& profile_path);

// Host path of the user's profile file.
std::string ProfileFilePath();

}  // namespace device_id
