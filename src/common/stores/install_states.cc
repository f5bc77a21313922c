/*
 * Converts install-state records to and from JSON and keeps them in a SQLite table, one JSON text
 * per package. PutInstallState serializes with ToJson and replaces the row; AllInstallStates
 * parses the rows and hands them to InstallStateFromJson, dropping what does not decode. Both open
 * the database for the call and release the handle at its end, so they share no connection.
 */
#include "common/stores/install_states.h"

#include <SQLiteCpp/Statement.h>

#include "common/json_integer.h"
#include "common/logger.h"
#include "common/product_settings.h"
#include "common/stores/sqlite_database.h"
#include "platform/paths.h"

namespace common {

using nlohmann::json;

json ToJson(const InstallStateRecord& r) {
  json j = {{"pkgname", r.pkgname},
            {"actualPkgname", r.actual_pkgname},
            {"percent", r.percent},
            {"status", r.status},
            {"completedLength", r.completed_length},
            {"totalLength", r.total_length},
            {"downloadSpeed", r.download_speed},
            {"engineProgress", r.engine_progress}};
  // Unset optionals leave their key out instead of writing null, which the string and bool
  // conversions of InstallStateFromJson would reject. A set 0 or false is still written.
  if (r.engine_name) j["engine_name"] = *r.engine_name;
  if (r.game_type) j["gameType"] = *r.game_type;
  if (r.installing_market) j["installing_market"] = *r.installing_market;
  if (r.source) j["source"] = *r.source;
  if (r.code) j["code"] = *r.code;
  return j;
}

std::optional<InstallStateRecord> InstallStateFromJson(const json& j) {
  try {
    InstallStateRecord r;
    // at() throws on a missing key and also when j is not an object; the catch below then discards
    // the partly filled record.
    r.pkgname = j.at("pkgname").get<std::string>();
    r.actual_pkgname = j.at("actualPkgname").get<std::string>();
    r.percent = j.at("percent").get<std::string>();
    r.status = j.at("status").get<std::string>();
    r.completed_length = j.at("completedLength").get<std::string>();
    r.total_length = j.at("totalLength").get<std::string>();
    r.download_speed = j.at("downloadSpeed").get<std::string>();
    r.engine_progress = j.at("engineProgress").get<bool>();
    if (j.contains("engine_name")) r.engine_name = j["engine_name"].get<std::string>();
    if (j.contains("gameType")) r.game_type = JsonInteger<int32_t>(j["gameType"], "gameType");
    if (j.contains("installing_market")) r.installing_market = j["installing_market"].get<bool>();
    if (j.contains("source")) r.source = j["source"].get<std::string>();
    if (j.contains("code")) r.code = JsonInteger<int32_t>(j["code"], "code");
    return r;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::shared_ptr<SQLite::Database> OpenInstallStates() {
  return SqliteDatabase::Open(platform::JoinPath(ProductSettings::Instance().DatabaseFolder(), "install_states.db"),
                              kInstallStatesSchema);
}

bool PutInstallState(const InstallStateRecord& record) {
  auto db = OpenInstallStates();
  if (!db) return false;
  try {
    // package_name is unique, so REPLACE deletes the old row and inserts one with a new id: an
    // updated package moves behind the others.
    SQLite::Statement st(*db, "REPLACE INTO install_states (package_name,install_state) VALUES (?,?)");
    st.bind(1, record.pkgname);
    // dump() throws on text that is not valid UTF-8; the catch turns that into false as well.
    st.bind(2, ToJson(record).dump());
    st.exec();
    return true;
  } catch (const std::exception& e) {
    Log("put install state {} fail, {}", record.pkgname, e.what());
    return false;
  }
}

std::vector<InstallStateRecord> AllInstallStates() {
  std::vector<InstallStateRecord> out;
  auto db = OpenInstallStates();
  if (!db) return out;
  try {
    SQLite::Statement st(*db, "SELECT * FROM install_states");
    while (st.executeStep()) {
      // The false argument turns off parse exceptions, so bad text costs only its own row and does
      // not end the loop.
      auto parsed = json::parse(st.getColumn("install_state").getString(), nullptr, false);
      if (parsed.is_discarded()) continue;
      if (auto record = InstallStateFromJson(parsed)) out.push_back(std::move(*record));
    }
  } catch (const std::exception& e) {
    Log("read install states fail, {}", e.what());
  }
  // After a read error this holds the rows decoded so far; an empty result can mean no rows or a
  // failed open.
  return out;
}

}  // namespace common
