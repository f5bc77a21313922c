// A key/value table ("configs") in one of the installer's SQLite stores.
// Database errors make an operation fail; the table object stays usable.
#pragma once

#include <SQLiteCpp/Database.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace config_table {

struct ConfigRow {
  std::string key;
  std::string value;
  bool encrypt = false;
  std::string json_data;
};

class ConfigTable {
 public:
  static constexpr const char* kSchema =
      "CREATE TABLE IF NOT EXISTS configs(id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(256) unique,"
      "value TEXT,encrypt int,json_data TEXT)";

  // Opens (creating when missing) the store at a Windows path.
  explicit ConfigTable(std::string_view path);
  virtual ~ConfigTable() = default;

  bool is_open() const { return db_ != nullptr; }

  bool Set(const ConfigRow& row);
  std::optional<ConfigRow> Get(std::string_view key);
  bool Delete(std::string_view key);

 private:
  std::shared_ptr<SQLite::Database> db_;  // nullptr when the open failed
};

}  // namespace config_table
