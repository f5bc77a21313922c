/*
 * Stores, reads and deletes rows of the configs table, with one prepared statement per call. Each
 * method first checks the handle, which stays null if the constructor's open failed, then turns a
 * database exception into a log line and a failure result.
 */
#include "common/stores/config_table.h"

#include <SQLiteCpp/Statement.h>

#include "common/logger.h"
#include "common/stores/sqlite_database.h"

namespace config_table {

ConfigTable::ConfigTable(std::string_view path) : db_(common::SqliteDatabase::Open(path, kSchema)) {}

bool ConfigTable::Set(const ConfigRow& row) {
  if (!db_) return false;
  try {
    // key is unique, so REPLACE deletes an existing row and inserts a new one with a new id.
    SQLite::Statement st(*db_, "REPLACE INTO configs (key,value,encrypt,json_data) VALUES (?,?,?,?)");
    st.bind(1, row.key);
    st.bind(2, row.value);
    st.bind(3, row.encrypt ? 1 : 0);
    st.bind(4, row.json_data);
    st.exec();
    return true;
  } catch (const std::exception& e) {
    Log("set {} fail, {}", row.key, e.what());
    return false;
  }
}

// nullopt covers a missing key as well as an unopened store or a database error; only the last is
// logged here.
std::optional<ConfigRow> ConfigTable::Get(std::string_view key) {
  if (!db_) return std::nullopt;
  try {
    SQLite::Statement st(*db_, "SELECT * FROM configs where key=?");
    st.bind(1, std::string(key));
    if (!st.executeStep()) return std::nullopt;
    ConfigRow row;
    row.key = st.getColumn("key").getString();
    row.value = st.getColumn("value").getString();
    row.encrypt = st.getColumn("encrypt").getInt() != 0;
    row.json_data = st.getColumn("json_data").getString();
    return row;
  } catch (const std::exception& e) {
    Log("get {} fail, {}", std::string(key), e.what());
    return std::nullopt;
  }
}

// True also when no row had the key: success means that the statement ran.
bool ConfigTable::Delete(std::string_view key) {
  if (!db_) return false;
  try {
    SQLite::Statement st(*db_, "DELETE FROM configs where key=?");
    st.bind(1, std::string(key));
    st.exec();
    return true;
  } catch (const std::exception& e) {
    Log("delete {} fail, {}", std::string(key), e.what());
    return false;
  }
}

}  // namespace config_table
