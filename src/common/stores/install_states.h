// Install states: the record the installer sends to the product that asked
// for an install, and the table "install_states" of "install_states.db"
// (database folder) where the installer and the store client both keep
// them, one row per package name.
#pragma once

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace common {

struct InstallStateRecord {
  std::string pkgname;
  std::string actual_pkgname;
  std::string percent;           // "%f" text, empty when 0
  std::string status;            // stage name
  std::string completed_length;  // decimal bytes
  std::string total_length;      // decimal bytes
  std::string download_speed;
  bool engine_progress = false;
  std::optional<std::string> engine_name;
  std::optional<int32_t> game_type;
  std::optional<bool> installing_market;
  std::optional<std::string> source;
  std::optional<int32_t> code;
};

// JSON keys "pkgname", "actualPkgname", "percent", "status",
// "completedLength", "totalLength", "downloadSpeed", "engineProgress", and
// the optional "engine_name", "gameType", "installing_market", "source",
// "code" only when they hold a value.
nlohmann::json ToJson(const InstallStateRecord& record);
// Nothing when a required key is missing or any key has the wrong type.
std::optional<InstallStateRecord> InstallStateFromJson(const nlohmann::json& j);

constexpr const char* kInstallStatesSchema =
    "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "package_name varchar(256) unique,install_state TEXT)";

// Opens <DatabaseFolder>\install_states.db anew; nullptr on failure.
std::shared_ptr<SQLite::Database> OpenInstallStates();
// Replaces the row of the record's pkgname; false on a database error.
bool PutInstallState(const InstallStateRecord& record);
// Every decodable row, in table order.
std::vector<InstallStateRecord> AllInstallStates();

}  // namespace common
