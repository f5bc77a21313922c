// The registry store over SQLite. Two tables: reg_keys (one row per key,
// the three hive roots are rows 1..3) and reg_values (one row per value of
// a key). Names are stored as given and compared through a folded
// (upper-cased) copy, the way the Windows registry compares names.
#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "platform/paths.h"

namespace platform {
namespace {

// Longest wait for another process's lock. After 30 seconds SQLite gives SQLITE_BUSY, which
// callers see as kErrorSharingViolation.
constexpr int kBusyTimeoutMs = 30000;
constexpr int kSchemaVersion = 1;

// ---- names ---------------------------------------------------------------

locale_t Utf8Locale() {
  // Built once and kept for the life of the process. An explicit locale keeps folding independent
  // of setlocale; this matters because folds are stored in the database and must match those
  // computed later.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

// Writes c in the shortest UTF-8 form without checking its range. For example U+00C9 gives 0xC0 |
// 3 = C3, then 0x80 | 9 = 89.
void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Upper-cases every code point; bytes that are not valid UTF-8 are kept as
// they are, so distinct names never fold together by accident.
std::string Fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const locale_t loc = Utf8Locale();
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: C3 >> 5 is 6, so two bytes. Stray
    // continuation bytes and leads from F8 up give 0 and are copied unchanged below.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // Also rejects a sequence cut off by the end of the string, before the loop could read past
    // it.
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cb & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above 10FFFF. C0 AF would decode to 2F, a
    // slash; if accepted, it would fold to the same bytes as a real slash.
    if (ok && ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
               (c >= 0xD800 && c <= 0xDFFF))) {
      ok = false;
    }
    if (!ok) {
      // Only one byte is consumed, so decoding resumes at the very next one: C3 61 becomes C3 41,
      // with the letter after the broken lead still upper-cased.
      out.push_back(s[i]);
      ++i;
      continue;
    }
    AppendUtf8(&out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)));
    i += len;
  }
  return out;
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// These ids must match the root rows that EnsureSchema inserts; every path walk starts from one of
// them.
int64_t RootId(Hive hive) {
  switch (hive) {
    case Hive::kLocalMachine: return 1;
    case Hive::kCurrentUser: return 2;
    case Hive::kClassesRoot: return 3;
  }
  return 1;
}

// ---- SQLite --------------------------------------------------------------

long SqlToWinError(int rc) {
  // Acquire turns on extended result codes, whose low byte is the primary code. A trigger's
  // RAISE(ABORT) gives 1811, and 1811 & 0xFF is 19, SQLITE_CONSTRAINT.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return kErrorSuccess;
    case SQLITE_READONLY:
    case SQLITE_CONSTRAINT:  // a trigger that refuses the change
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN: return kErrorAccessDenied;
    case SQLITE_FULL: return kErrorDiskFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kErrorSharingViolation;
    case SQLITE_NOMEM: return kErrorNotEnoughMemory;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return kErrorBadDb;
    default: return kErrorRegistryIoFailed;
  }
}

// Owns one prepared statement and remembers its first error. After a failed prepare or bind, Step
// returns that error without running anything, so callers can prepare, bind and check only the
// result of Step.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  int rc() const { return rc_; }
  void Bind(int i, int64_t v) { Keep(sqlite3_bind_int64(s_, i, v)); }
  void Bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary such as the result of
    // Fold may be passed.
    Keep(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  // An empty vector may have a null data pointer, which SQLite would bind as NULL, and the data
  // column is NOT NULL.
  void BindBlob(int i, const std::vector<uint8_t>& v) {
    // An empty blob is bound as a zero-length blob, not as NULL.
    Keep(v.empty() ? sqlite3_bind_zeroblob(s_, i, 0)
                   : sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    if (rc_ != SQLITE_OK) return rc_;
    const int rc = sqlite3_step(s_);
    // Row and done results are not kept, so ok() stays true after a normal read to the end.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) rc_ = rc;
    return rc;
  }
  // Columns count from 0, while bind positions count from 1. Column readers are meaningful only
  // after Step has returned SQLITE_ROW.
  int64_t Int(int col) { return sqlite3_column_int64(s_, col); }
  std::string Text(int col) {
    // The text is fetched before its size because the fetch may convert the value, and the size
    // must describe the converted form. Using the size also keeps embedded zeros.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
  }
  std::vector<uint8_t> Blob(int col) {
    // SQLite returns a null pointer for a zero-length blob, so an empty value comes back as an
    // empty vector.
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s_, col));
    const int n = sqlite3_column_bytes(s_, col);
    return p && n > 0 ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }

 private:
  void Keep(int rc) {
    if (rc_ == SQLITE_OK && rc != SQLITE_OK) rc_ = rc;
  }
  sqlite3_stmt* s_ = nullptr;
  int rc_ = SQLITE_OK;
};

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

int EnsureSchema(sqlite3* db) {
  // Must run outside a transaction, since SQLite cannot switch to or from WAL inside one.
  int rc = Exec(db, "PRAGMA journal_mode=WAL");
  if (rc != SQLITE_OK) return rc;
  int version = 0;
  {
    // A new database reports 0 and goes on to the script. The enclosing block finalizes this
    // statement before the transaction begins.
    Stmt st(db, "PRAGMA user_version");
    if (st.Step() == SQLITE_ROW) version = static_cast<int>(st.Int(0));
    if (!st.ok()) return st.rc();
  }
  if (version == kSchemaVersion) return SQLITE_OK;
  // Two processes may both have read version 0. The second waits here, and then IF NOT EXISTS and
  // OR IGNORE let its script pass over what the first one made.
  rc = Exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return rc;
  // The unique index on (parent, fold) allows one key per folded name under a parent. Roots have a
  // NULL parent, so FindChild cannot reach them and their fixed ids alone prevent duplicates. The
  // version is set last and in the same transaction, so it is never recorded for a partly built
  // schema.
  rc = Exec(db,
            "CREATE TABLE IF NOT EXISTS reg_keys("
            "  id INTEGER PRIMARY KEY, parent INTEGER, name TEXT NOT NULL, fold TEXT NOT NULL);"
            "CREATE UNIQUE INDEX IF NOT EXISTS reg_keys_child ON reg_keys(parent, fold);"
            "CREATE TABLE IF NOT EXISTS reg_values("
            "  key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
            "  type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
            "INSERT OR IGNORE INTO reg_keys(id, parent, name, fold) VALUES"
            "  (1, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
            "  (2, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
            "  (3, NULL, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT');"
            "PRAGMA user_version=1;");
  if (rc != SQLITE_OK) {
    Exec(db, "ROLLBACK");
    return rc;
  }
  rc = Exec(db, "COMMIT");
  // A COMMIT that fails, for example as busy, can leave the transaction open.
  if (rc != SQLITE_OK) Exec(db, "ROLLBACK");
  return rc;
}

// One connection per process, for the prefix in use. g_mu guards g_conn and
// every statement run on it, so a transaction is never interleaved with
// another thread's. The connection is reopened when the prefix changes, when
// registry.db is replaced underneath, and in a forked child (which must not
// use its parent's connection).
struct Connection {
  sqlite3* db = nullptr;
  std::string path;
  // Device and inode identify the opened file, so a new file under the same path is noticed.
  dev_t dev = 0;
  ino_t ino = 0;
  pid_t pid = 0;
};
std::mutex g_mu;
Connection g_conn;

// A failed stat counts as a different file, so a deleted registry.db leads Acquire to open a new
// one.
bool SameFile(const Connection& c, const std::string& path) {
  struct stat st {};
  return c.path == path && ::stat(path.c_str(), &st) == 0 && st.st_dev == c.dev && st.st_ino == c.ino;
}

// Requires g_mu. Returns the connection or nullptr with *err set.
sqlite3* Acquire(long* err) {
  const std::string path = (PrefixDir() / "registry.db").string();
  if (g_conn.db && g_conn.pid == getpid() && SameFile(g_conn, path)) return g_conn.db;
  if (g_conn.db && g_conn.pid == getpid()) sqlite3_close_v2(g_conn.db);
  g_conn = Connection();  // a parent's connection inherited by fork is dropped, not closed
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's own locking of the connection, which is sound only because g_mu covers
  // every use. CREATE makes a missing file but not a missing directory.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc == SQLITE_OK) {
    // Set before EnsureSchema so that its statements also wait for locks.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    rc = EnsureSchema(db);
  }
  struct stat st {};
  // Records which file was opened, for SameFile to compare on later calls. If the path has already
  // vanished, the open counts as failed.
  if (rc == SQLITE_OK && ::stat(path.c_str(), &st) != 0) rc = SQLITE_CANTOPEN;
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that must be closed; a null one is ignored.
    // g_conn stays empty, so the next call tries again.
    sqlite3_close_v2(db);
    *err = SqlToWinError(rc);
    return nullptr;
  }
  g_conn.db = db;
  g_conn.path = path;
  g_conn.dev = st.st_dev;
  g_conn.ino = st.st_ino;
  g_conn.pid = getpid();
  return db;
}

// Runs fn(db) inside one transaction (IMMEDIATE for writers, so a writer
// waits for the lock up front instead of failing on upgrade). fn returns a
// Windows error; anything but success rolls the transaction back.
template <typename Fn>
long Transact(bool write, Fn fn) {
  // Held until the transaction has ended. The mutex is not recursive, so fn must not call a
  // function of reg, which would lock it again.
  std::lock_guard<std::mutex> lock(g_mu);
  long err = kErrorSuccess;
  sqlite3* db = Acquire(&err);
  if (!db) return err;
  // A plain BEGIN takes its snapshot at the first read, so a reader's path lookup and the query
  // after it see the same state.
  int rc = Exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (rc != SQLITE_OK) return SqlToWinError(rc);
  // The statements fn creates are locals and are finalized when it returns, before COMMIT or
  // ROLLBACK.
  err = fn(db);
  if (err == kErrorSuccess) {
    rc = Exec(db, "COMMIT");
    if (rc != SQLITE_OK) err = SqlToWinError(rc);
  }
  // SQLite rolls back by itself on some errors, such as a full disk. Autocommit is then on again,
  // and a second ROLLBACK would only fail.
  if (err != kErrorSuccess && !sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
  return err;
}

// Finds the child key of parent by name.
long FindChild(sqlite3* db, int64_t parent, std::string_view name, int64_t* id) {
  Stmt st(db, "SELECT id FROM reg_keys WHERE parent = ?1 AND fold = ?2");
  st.Bind(1, parent);
  st.Bind(2, Fold(name));
  const int rc = st.Step();
  // The output is written only on a match. CreateKey passes its parent variable here and still
  // needs the parent's id after kErrorFileNotFound.
  if (rc == SQLITE_ROW) {
    *id = st.Int(0);
    return kErrorSuccess;
  }
  return rc == SQLITE_DONE ? kErrorFileNotFound : SqlToWinError(rc);
}

// Walks down one component per query. For A\B in HKCU it looks up A under id 2, then B under the
// id found for A. An empty path gives the root's id.
long Resolve(sqlite3* db, Hive hive, std::string_view path, int64_t* id) {
  int64_t cur = RootId(hive);
  for (std::string_view part : SplitPath(path)) {
    // The parent is passed by value, so cur can also receive the child's id.
    if (long err = FindChild(db, cur, part, &cur); err != kErrorSuccess) return err;
  }
  *id = cur;
  return kErrorSuccess;
}

// For statements run for their effect. A DELETE that matches no row also succeeds here;
// DeleteValue tells the difference through sqlite3_changes.
long StepDone(Stmt& st) {
  const int rc = st.Step();
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? kErrorSuccess : SqlToWinError(rc);
}

// Appends id itself and then all its descendants. The ids are collected in full before DeleteTree
// removes rows, so the recursive query never walks a table that is being changed.
long CollectSubtree(sqlite3* db, int64_t id, std::vector<int64_t>* ids) {
  Stmt st(db,
          "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_keys k JOIN t ON k.parent = t.id)"
          " SELECT id FROM t");
  st.Bind(1, id);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) ids->push_back(st.Int(0));
  return rc == SQLITE_DONE ? kErrorSuccess : SqlToWinError(rc);
}

// The schema has no foreign keys, so values must be deleted explicitly. Left behind, they could
// surface under a later key, because SQLite may reuse the id of a deleted row.
long DeleteKeyRow(sqlite3* db, int64_t id) {
  Stmt values(db, "DELETE FROM reg_values WHERE key = ?1");
  values.Bind(1, id);
  if (long err = StepDone(values); err != kErrorSuccess) return err;
  Stmt key(db, "DELETE FROM reg_keys WHERE id = ?1");
  key.Bind(1, id);
  return StepDone(key);
}

}  // namespace

namespace reg {

long OpenKey(Hive hive, std::string_view path) {
  return Transact(false, [&](sqlite3* db) {
    int64_t id = 0;
    return Resolve(db, hive, path, &id);
  });
}

// Succeeds for an existing key and, without writing, for the root. All levels share one
// transaction, so a failure at the third component also undoes the first two.
long CreateKey(Hive hive, std::string_view path) {
  return Transact(true, [&](sqlite3* db) {
    int64_t cur = RootId(hive);
    for (std::string_view part : SplitPath(path)) {
      long err = FindChild(db, cur, part, &cur);
      if (err == kErrorFileNotFound) {
        Stmt st(db, "INSERT INTO reg_keys(parent, name, fold) VALUES(?1, ?2, ?3)");
        st.Bind(1, cur);
        st.Bind(2, part);
        // name keeps the caller's spelling for enumeration, while fold is what lookups and the
        // unique index compare.
        st.Bind(3, Fold(part));
        err = StepDone(st);
        // After a failed insert this id is stale, but the check below returns before it is used.
        cur = sqlite3_last_insert_rowid(db);
      }
      if (err != kErrorSuccess) return err;
    }
    return kErrorSuccess;
  });
}

long SetValue(Hive hive, std::string_view path, std::string_view name, const RegValue& value) {
  return Transact(true, [&](sqlite3* db) {
    int64_t id = 0;
    if (long err = Resolve(db, hive, path, &id); err != kErrorSuccess) return err;
    // An overwrite keeps the row (its place in enumeration and its name).
    Stmt st(db,
            "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    st.Bind(1, id);
    st.Bind(2, name);
    // The conflict is found on the fold: writing PATH over Path replaces type and data, and the
    // name stays Path.
    st.Bind(3, Fold(name));
    st.Bind(4, static_cast<int64_t>(value.type));
    st.BindBlob(5, value.data);
    return StepDone(st);
  });
}

// A missing key and a missing value both give kErrorFileNotFound. A null value pointer is allowed
// and makes this a test for existence.
long QueryValue(Hive hive, std::string_view path, std::string_view name, RegValue* value) {
  return Transact(false, [&](sqlite3* db) {
    int64_t id = 0;
    if (long err = Resolve(db, hive, path, &id); err != kErrorSuccess) return err;
    Stmt st(db, "SELECT type, data FROM reg_values WHERE key = ?1 AND fold = ?2");
    st.Bind(1, id);
    st.Bind(2, Fold(name));
    const int rc = st.Step();
    if (rc == SQLITE_DONE) return kErrorFileNotFound;
    if (rc != SQLITE_ROW) return SqlToWinError(rc);
    if (value) {
      value->type = static_cast<RegType>(st.Int(0));
      value->data = st.Blob(1);
    }
    return kErrorSuccess;
  });
}

long DeleteValue(Hive hive, std::string_view path, std::string_view name) {
  return Transact(true, [&](sqlite3* db) {
    int64_t id = 0;
    if (long err = Resolve(db, hive, path, &id); err != kErrorSuccess) return err;
    Stmt st(db, "DELETE FROM reg_values WHERE key = ?1 AND fold = ?2");
    st.Bind(1, id);
    st.Bind(2, Fold(name));
    if (long err = StepDone(st); err != kErrorSuccess) return err;
    // The count belongs to the DELETE just run, so no other change may come between them.
    return sqlite3_changes(db) > 0 ? kErrorSuccess : kErrorFileNotFound;
  });
}

long DeleteKey(Hive hive, std::string_view path) {
  return Transact(true, [&](sqlite3* db) {
    int64_t id = 0;
    if (long err = Resolve(db, hive, path, &id); err != kErrorSuccess) return err;
    // Roots are refused even when empty, since every path walk depends on their rows.
    if (id == RootId(hive)) return kErrorAccessDenied;
    Stmt child(db, "SELECT 1 FROM reg_keys WHERE parent = ?1 LIMIT 1");
    child.Bind(1, id);
    const int rc = child.Step();
    // The write lock is already held, so no other process can add a subkey between this check and
    // the deletion.
    if (rc == SQLITE_ROW) return kErrorAccessDenied;
    if (rc != SQLITE_DONE) return SqlToWinError(rc);
    return DeleteKeyRow(db, id);
  });
}

long DeleteTree(Hive hive, std::string_view path) {
  return Transact(true, [&](sqlite3* db) {
    int64_t id = 0;
    if (long err = Resolve(db, hive, path, &id); err != kErrorSuccess) return err;
    if (id == RootId(hive)) return kErrorAccessDenied;
    std::vector<int64_t> ids;
    if (long err = CollectSubtree(db, id, &ids); err != kErrorSuccess) return err;
    // Parents go before their children, which no constraint forbids. If one deletion fails, the
    // rollback restores the whole tree.
    for (int64_t k : ids) {
      if (long err = DeleteKeyRow(db, k); err != kErrorSuccess) return err;
    }
    return kErrorSuccess;
  });
}

long EnumKeys(Hive hive, std::string_view path, std::vector<std::string>* names) {
  std::vector<std::string> out;
  const long err = Transact(false, [&](sqlite3* db) {
    int64_t id = 0;
    if (long e = Resolve(db, hive, path, &id); e != kErrorSuccess) return e;
    // New rows normally get the highest id plus one, so ordering by id is creation order.
    Stmt st(db, "SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY id");
    st.Bind(1, id);
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) out.push_back(st.Text(0));
    return rc == SQLITE_DONE ? kErrorSuccess : SqlToWinError(rc);
  });
  // The caller's vector is replaced only after COMMIT has succeeded; on an error it keeps its old
  // contents.
  if (err == kErrorSuccess && names) *names = std::move(out);
  return err;
}

long EnumValues(Hive hive, std::string_view path, std::vector<std::pair<std::string, RegValue>>* values) {
  std::vector<std::pair<std::string, RegValue>> out;
  const long err = Transact(false, [&](sqlite3* db) {
    int64_t id = 0;
    if (long e = Resolve(db, hive, path, &id); e != kErrorSuccess) return e;
    // The implicit rowid gives insertion order. An overwrite keeps its rowid, whereas a value
    // deleted and set again moves to the end.
    Stmt st(db, "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY rowid");
    st.Bind(1, id);
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
      RegValue v;
      v.type = static_cast<RegType>(st.Int(1));
      v.data = st.Blob(2);
      out.emplace_back(st.Text(0), std::move(v));
    }
    return rc == SQLITE_DONE ? kErrorSuccess : SqlToWinError(rc);
  });
  if (err == kErrorSuccess && values) *values = std::move(out);
  return err;
}

}  // namespace reg
}  // namespace platform
