/*
 * Caches the component list per channel as JSON text in a row of the inherited key/value table. A
 * read checks who can change the store, fetches the row under CacheKey and decodes it; a write
 * encodes the list and stores it under the same key. A refused store, a missing row and
 * undecodable JSON all give nullopt.
 */
#include "common/stores/oem_table.h"

#include <fmt/format.h>

#include "common/logger.h"
#include "common/product_settings.h"
#include "platform/admin_only.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace oem {

namespace {

// Shared by the constructor and the permission check, so both mean the same file as long as the
// database folder stays the same.
std::string StorePath() { return platform::JoinPath(common::ProductSettings::Instance().DatabaseFolder(), "OTable.db"); }

}  // namespace

OemTable::OemTable() : ConfigTable(StorePath()) {}

std::string OemTable::CacheKey(uint64_t channel) { return fmt::format("oem.channel.client_update_info.{}", channel); }

std::optional<data::ClientUpdateInfo> OemTable::ReadClientUpdateInfo(uint64_t channel) {
  // The elevated installer downloads and runs what the cached list names:
  // a store that an ordinary user could have changed is not trusted.
  std::string why;
  if (platform::IsElevated() && !platform::OnlyAdministratorsCanChange(platform::HostPath(StorePath()), &why)) {
    Log("cached client update info not trusted, {}", why);
    return std::nullopt;
  }
  auto row = Get(CacheKey(channel));
  if (!row) return std::nullopt;
  try {
    return nlohmann::json::parse(row->value).get<data::ClientUpdateInfo>();
  } catch (const nlohmann::json::exception& e) {
    Log("cached client update info unusable, {}", e.what());
    return std::nullopt;
  }
}

// Replaces the channel's earlier list; false when the store is not open or the write fails.
bool OemTable::WriteClientUpdateInfo(uint64_t channel, const data::ClientUpdateInfo& info) {
  config_table::ConfigRow row;
  row.key = CacheKey(channel);
  row.value = nlohmann::json(info).dump();
  row.encrypt = false;
  return Set(row);
}

}  // namespace oem
