// Opens the installer's small SQLite stores: creates the parent folder,
// opens or creates the file, applies the table's schema statement and
// switches to a WAL journal with full synchronisation. The handle is shared
// by the objects that use it.
#pragma once

#include <SQLiteCpp/Database.h>

#include <memory>
#include <string>
#include <string_view>

namespace common {

class SqliteDatabase {
 public:
  // How long a statement waits for another process's write lock before it
  // fails. The store client writes the same files.
  static constexpr int kBusyTimeoutMs = 2000;

  // path is a Windows path. Returns nullptr when the file cannot be opened
  // or the schema fails (the reason is logged).
  static std::shared_ptr<SQLite::Database> Open(std::string_view path, std::string_view schema);
};

}  // namespace common
