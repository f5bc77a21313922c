/*
 * Keeps one update record per channel as JSON text in OTable.db; reading and writing share
 * CacheKey, so channel 2000 is stored under "oem.channel.client_update_info.2000".
 * ProductSettings::Init must run before construction, because the database folder comes from what
 * it sets.
 */
#include "common/oem_table.h"

#include <fmt/format.h>

#include "common/logger.h"
#include "common/product_settings.h"
#include "platform/paths.h"

namespace oem {

OemTable::OemTable()
    : ConfigTable(platform::JoinPath(common::ProductSettings::Instance().DatabaseFolder(), "OTable.db")) {}

std::string OemTable::CacheKey(uint64_t channel) { return fmt::format("oem.channel.client_update_info.{}", channel); }

std::optional<data::ClientUpdateInfo> OemTable::ReadClientUpdateInfo(uint64_t channel) {
  auto row = Get(CacheKey(channel));
  if (!row) return std::nullopt;
  // Text that does not parse or convert counts as a missing record.
  try {
    return nlohmann::json::parse(row->value).get<data::ClientUpdateInfo>();
  } catch (const nlohmann::json::exception& e) {
    Log("cached client update info unusable, {}", e.what());
    return std::nullopt;
  }
}

bool OemTable::WriteClientUpdateInfo(uint64_t channel, const data::ClientUpdateInfo& info) {
  config_table::ConfigRow row;
  row.key = CacheKey(channel);
  row.value = nlohmann::json(info).dump();
  row.encrypt = false;
  return Set(row);
}

}  // namespace oem
