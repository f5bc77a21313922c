#include "common/stores/sqlite_database.h"

#include <SQLiteCpp/Exception.h>

#include <filesystem>
#include <system_error>

#include "common/logger.h"
#include "platform/paths.h"

namespace common {

std::shared_ptr<SQLite::Database> SqliteDatabase::Open(std::string_view path, std::string_view schema) {
  std::filesystem::path host = platform::HostPath(path);
  std::error_code ec;
  std::filesystem::create_directories(host.parent_path(), ec);
  try {
    // SQLite takes file names in UTF-8.
    auto db = std::make_shared<SQLite::Database>(platform::HostPathText(host),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Without a busy time-out a write that meets the store client's write
    // would fail at once and the record would be lost.
    db->setBusyTimeout(kBusyTimeoutMs);
    db->exec(std::string(schema));
    db->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    return db;
  } catch (const std::exception& e) {
    Log("open database {} fail, {}", std::string(path), e.what());
    return nullptr;
  }
}

}  // namespace common
