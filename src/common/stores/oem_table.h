// The component-list cache: the update service's answer kept per channel in
// the key/value table of "OTable.db" (database folder), so a later run on
// behalf of the same product can install without asking again.
#pragma once

#include <cstdint>
#include <optional>

#include "common/client_update_info.h"
#include "common/stores/config_table.h"

namespace oem {

class OemTable : public config_table::ConfigTable {
 public:
  OemTable();  // opens <DatabaseFolder>\OTable.db

  // "oem.channel.client_update_info.{channel}"
  static std::string CacheKey(uint64_t channel);

  // Nothing when absent, not JSON, or not of the expected shape.
  std::optional<data::ClientUpdateInfo> ReadClientUpdateInfo(uint64_t channel);
  bool WriteClientUpdateInfo(uint64_t channel, const data::ClientUpdateInfo& info);
};

}  // namespace oem
