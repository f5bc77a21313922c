// The final state of an install on one emulated machine, to compare two
// installs: the installed file tree with each file's digest, and the
// product's registry values (product key, component keys, uninstall entry,
// URL protocol, silent marker, shortcut marks). What differs between any
// two machines or runs by nature is left out: the test's own service
// settings, the probes' hand-over values and timings, the device
// identifier, logs, resume files, the telemetry store, and the prefix's
// own host path inside desktop entries.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/hex.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/files.h"

namespace test {

using Snapshot = std::map<std::string, std::string>;

namespace snapshot_detail {

inline void AddKey(Snapshot* out, platform::Hive hive, const std::string& key, const std::set<std::string>& skip) {
  std::vector<std::pair<std::string, platform::RegValue>> values;
  if (platform::reg::EnumValues(hive, key, &values) != 0) return;
  for (const auto& [name, value] : values) {
    if (skip.count(name)) continue;
    const std::string bytes(value.data.begin(), value.data.end());
    (*out)[std::string("reg:") + platform::HiveName(hive) + "\\" + key + "\\" + name] =
        std::to_string(static_cast<int>(value.type)) + ":" + base::HexLower(bytes);
  }
  std::vector<std::string> subkeys;
  if (platform::reg::EnumKeys(hive, key, &subkeys) != 0) return;
  for (const std::string& sub : subkeys) {
    if (skip.count(sub)) continue;
    AddKey(out, hive, key + "\\" + sub, skip);
  }
}

inline void AddTree(Snapshot* out, const std::filesystem::path& drive_c, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = drive_c / folder;
  if (!fs::exists(root, ec)) return;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string rel = fs::relative(p, drive_c, ec).generic_string();
    const std::string ext = p.extension().string();
    if (ext == ".dvindex" || ext == ".temp" || ext == ".part" || ext == ".log") continue;
    if (it->is_directory(ec)) {
      (*out)["dir:" + rel] = "";
    } else {
      // A desktop entry names the host path of its target, which lies in
      // the prefix: the same file on another machine.
      std::string content = ReadFile(p);
      const std::string prefix = std::getenv("VELNORA_PREFIX") ? std::getenv("VELNORA_PREFIX") : "";
      for (size_t at; !prefix.empty() && (at = content.find(prefix)) != std::string::npos;) {
        content.replace(at, prefix.size(), "<prefix>");
      }
      (*out)["file:" + rel] = base::Md5Hex(content);
    }
  }
}

}  // namespace snapshot_detail

// The state of the machine the current VELNORA_PREFIX names.
inline Snapshot TakeSnapshot() {
  using platform::Hive;
  Snapshot s;
  const std::set<std::string> skip = {"ApiHost", "ApiTestHost", "LogHost", "LogTestHost", "TelemetryHost",
                                      "TelemetryPort", "TelemetryPublicKeyFile", "TrustedCaFile", "Env",
                                      "Duration",
                                      // the probes' hand-over values, written by a background probe that a
                                      // short run may end before
                                      "HyperVState", "VtState", "VDIImageDiscType", "SecuritySoftwareType"};
  snapshot_detail::AddKey(&s, Hive::kLocalMachine, "SOFTWARE\\Morvane\\Velnora", skip);
  snapshot_detail::AddKey(&s, Hive::kLocalMachine, "SOFTWARE\\VelnoraBox", skip);
  snapshot_detail::AddKey(&s, Hive::kLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", skip);
  snapshot_detail::AddKey(&s, Hive::kLocalMachine, "SOFTWARE\\WOW6432Node", skip);
  snapshot_detail::AddKey(&s, Hive::kClassesRoot, "Velnora", skip);
  snapshot_detail::AddKey(&s, Hive::kCurrentUser, "SOFTWARE\\Morvane\\Velnora", skip);
  const std::filesystem::path c = platform::HostPath("C:\\");
  snapshot_detail::AddTree(&s, c, "Program Files");
  snapshot_detail::AddTree(&s, c, "VelnoraData/Component");
  snapshot_detail::AddTree(&s, c, "ProgramData/Microsoft/Windows/Start Menu");
  std::error_code ec;
  for (const auto& user : std::filesystem::directory_iterator(c / "users", ec)) {
    snapshot_detail::AddTree(&s, c, "users/" + user.path().filename().string() + "/Desktop");
  }
  return s;
}

// The entries that differ, one line each ("-" only in a, "+" only in b,
// "~" changed).
inline std::vector<std::string> SnapshotDifferences(const Snapshot& a, const Snapshot& b) {
  std::vector<std::string> out;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end()) out.push_back("- " + k);
    else if (it->second != v) out.push_back("~ " + k);
  }
  for (const auto& [k, v] : b) {
    if (!a.count(k)) out.push_back("+ " + k);
  }
  return out;
}

}  // namespace test
