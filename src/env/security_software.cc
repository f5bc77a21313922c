/*
 * Reduces the installed product names to a decimal sum and passes it on through a stored hand-over
 * value. The reader does not wait for the collection: it starts the task if needed and returns
 * what is stored at that moment, so an early call can give 0 or a value from a previous run.
 */
#include "env/security_software.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/background_tasks.h"
#include "env/handover_values.h"
#include "env/program_name.h"
#include "platform/installed_products.h"

namespace env {

const std::vector<SecurityProductRow>& SecurityProductTable() {
  static const std::vector<SecurityProductRow> table = {
      {"Morvane PC Guard", 1},
      {"Huorong", 10},
      {"Kaspersky", 100},
      {"ESET", 1000},
      {"Clam", 10000},
  };
  return table;
}

unsigned SecuritySoftwareSum(const std::vector<std::string>& display_names) {
  unsigned sum = 0;
  // Codes already added. Two Kaspersky entries thus give 100, and each digit stays 0 or 1: 1010
  // means Huorong and ESET.
  std::vector<unsigned> counted;
  for (const std::string& name : display_names) {
    if (name.empty()) continue;
    for (const auto& row : SecurityProductTable()) {
      if (name.find(row.fragment) == std::string::npos) continue;
      // Only the first matching row counts for a name.
      if (row.code != 0 && std::find(counted.begin(), counted.end(), row.code) == counted.end()) {
        sum += row.code;
        counted.push_back(row.code);
      }
      break;
    }
  }
  return sum;
}

void ComputeSecuritySoftwareType() {
  WriteHandOverValue(kSecuritySoftwareType, SecuritySoftwareSum(platform::InstalledProductNames()));
}

unsigned GetSecuritySoftwareType() {
  // -1 means nothing found yet. The 64-bit type keeps it apart from every 32-bit sum.
  static std::atomic<int64_t> cache{-1};
  const int64_t cached = cache.load();
  if (cached != -1) return static_cast<unsigned>(cached);
  if (IsStoreClientProgram()) {
    static std::once_flag started;
    std::call_once(started, [] { common::StartBackgroundTask("security software probe", ComputeSecuritySoftwareType); });
  }
  const auto stored = ReadHandOverValue(kSecuritySoftwareType);
  if (!stored) return 0;
  // Widened through uint32_t so that a negative stored number cannot turn into the -1 marker.
  cache.store(static_cast<uint32_t>(*stored));
  return static_cast<unsigned>(*stored);
}

}  // namespace env
