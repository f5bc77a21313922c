/*
 * Runs the reg calls against a store kept in registry.db under a temporary prefix, and checks both
 * the returned error number and what a later call reads back. A test that needs the store builds
 * its TempPrefix before the first reg call, so it starts without keys and has to create a key
 * before setting values in it. The last store tests work on the database file directly, with
 * triggers that block writes or a directory in its place, to see which error comes out. Parsing
 * hive names needs no store.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "tests/support/temp_prefix.h"

namespace platform {
namespace {

using reg::CreateKey;
using reg::DeleteKey;
using reg::DeleteTree;
using reg::DeleteValue;
using reg::EnumKeys;
using reg::EnumValues;
using reg::OpenKey;
using reg::QueryValue;
using reg::SetValue;

constexpr Hive kLM = Hive::kLocalMachine;

TEST(RegistryTest, TypedValuesRoundTrip) {
  test::TempPrefix prefix;
  ASSERT_EQ(CreateKey(kLM, "SOFTWARE\\Morvane\\Velnora"), kErrorSuccess);
  // A zero byte and a byte above 0x7f show that binary data is neither cut at a NUL nor changed by
  // sign or text conversion.
  const uint8_t bytes[] = {0x00, 0xff, 0x10};
  // The empty name is the key's default value. Empty and EmptyBinary differ in data: the empty
  // string holds one NUL byte, the empty binary holds none. The two integers have their top bit
  // set, which a signed or narrower column would spoil.
  const std::vector<std::pair<std::string, RegValue>> cases = {
      {"", RegValue::String("default")},
      {"Sz", RegValue::String("C:\\Program Files\\Velnora 通")},
      {"Empty", RegValue::String("")},
      {"Expand", RegValue::String("%TEMP%\\x", RegType::kExpandSz)},
      {"Dword", RegValue::Dword(0xfffffffe)},
      {"Qword", RegValue::Qword(static_cast<uint64_t>(-1))},
      {"Binary", RegValue::Binary(bytes, sizeof bytes)},
      {"EmptyBinary", RegValue::Binary(nullptr, 0)},
  };
  // All values are written before the first is read, so a write that disturbs another name shows
  // up in the second loop.
  for (const auto& [name, v] : cases) {
    ASSERT_EQ(SetValue(kLM, "SOFTWARE\\Morvane\\Velnora", name, v), kErrorSuccess) << name;
  }
  for (const auto& [name, v] : cases) {
    RegValue got;
    ASSERT_EQ(QueryValue(kLM, "SOFTWARE\\Morvane\\Velnora", name, &got), kErrorSuccess) << name;
    EXPECT_EQ(got.type, v.type) << name;
    EXPECT_EQ(got.data, v.data) << name;
  }
  RegValue got;
  QueryValue(kLM, "SOFTWARE\\Morvane\\Velnora", "Qword", &got);
  // All 64 bits are set, so the cast gives -1 only if none were lost on the way through the store.
  EXPECT_EQ(static_cast<int64_t>(got.AsQword()), -1);
  QueryValue(kLM, "SOFTWARE\\Morvane\\Velnora", "Sz", &got);
  EXPECT_EQ(got.AsString(), "C:\\Program Files\\Velnora 通");
  // The terminator is part of the stored data; only AsString drops it.
  EXPECT_EQ(got.data.back(), 0);
  EXPECT_EQ(QueryValue(kLM, "SOFTWARE\\Morvane\\Velnora", "Missing", &got), kErrorFileNotFound);
}

TEST(RegistryTest, NamesAreCaseInsensitiveAndCasePreserving) {
  test::TempPrefix prefix;
  // The Ü makes the lookups below depend on case folding beyond ASCII.
  ASSERT_EQ(CreateKey(kLM, "Software\\Morvane\\Über"), kErrorSuccess);
  EXPECT_EQ(OpenKey(kLM, "SOFTWARE\\MORVANE\\über"), kErrorSuccess);
  EXPECT_EQ(OpenKey(kLM, "\\software\\morvane\\ÜBER\\"), kErrorSuccess);
  EXPECT_EQ(OpenKey(kLM, "software\\\\morvane"), kErrorSuccess);
  ASSERT_EQ(CreateKey(kLM, "SOFTWARE\\MORVANE\\ÜBER"), kErrorSuccess);  // the same key
  std::vector<std::string> keys;
  ASSERT_EQ(EnumKeys(kLM, "software\\morvane", &keys), kErrorSuccess);
  // One entry in its first spelling: creating the key again in capitals neither added a second key
  // nor renamed the first.
  EXPECT_EQ(keys, std::vector<std::string>{"Über"});

  ASSERT_EQ(SetValue(kLM, "software\\morvane", "First", RegValue::Dword(1)), kErrorSuccess);
  ASSERT_EQ(SetValue(kLM, "software\\morvane", "Second", RegValue::Dword(2)), kErrorSuccess);
  // Overwriting through another spelling keeps the name and its place.
  ASSERT_EQ(SetValue(kLM, "SOFTWARE\\MORVANE", "FIRST", RegValue::String("one")), kErrorSuccess);
  std::vector<std::pair<std::string, RegValue>> values;
  ASSERT_EQ(EnumValues(kLM, "Software\\Morvane", &values), kErrorSuccess);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].first, "First");
  // The overwrite also changed the type from a number to a string, so type and data are replaced
  // together.
  EXPECT_EQ(values[0].second.AsString(), "one");
  EXPECT_EQ(values[1].first, "Second");
  EXPECT_EQ(DeleteValue(kLM, "software\\morvane", "second"), kErrorSuccess);
  // The second delete fails because the first, given in another case, really removed the value.
  EXPECT_EQ(DeleteValue(kLM, "software\\morvane", "second"), kErrorFileNotFound);

  // The hives are separate trees.
  EXPECT_EQ(OpenKey(Hive::kCurrentUser, "Software\\Morvane"), kErrorFileNotFound);
  // An empty path means the root of the hive, which exists before any key is created.
  EXPECT_EQ(OpenKey(Hive::kClassesRoot, ""), kErrorSuccess);
}

TEST(RegistryTest, CreateSetAndDeleteRules) {
  test::TempPrefix prefix;
  // Setting a value does not create its key, and the next check shows that not even the parent A
  // was left behind.
  EXPECT_EQ(SetValue(kLM, "A\\B", "v", RegValue::Dword(1)), kErrorFileNotFound);
  EXPECT_EQ(OpenKey(kLM, "A"), kErrorFileNotFound);
  ASSERT_EQ(CreateKey(kLM, "A\\B\\C"), kErrorSuccess);  // parents too
  EXPECT_EQ(OpenKey(kLM, "A\\B"), kErrorSuccess);
  // B2 begins with the text of B but is its sibling. Deleting the tree A\B by plain text prefix
  // would take B2 as well, which the check after DeleteTree would catch.
  ASSERT_EQ(CreateKey(kLM, "A\\B2"), kErrorSuccess);
  ASSERT_EQ(SetValue(kLM, "A\\B\\C", "v", RegValue::Dword(1)), kErrorSuccess);

  EXPECT_EQ(DeleteKey(kLM, "A\\B"), kErrorAccessDenied);  // has a subkey
  EXPECT_EQ(DeleteKey(kLM, "A\\Missing"), kErrorFileNotFound);
  EXPECT_EQ(DeleteKey(kLM, ""), kErrorAccessDenied);
  EXPECT_EQ(DeleteKey(kLM, "A\\B\\C"), kErrorSuccess);  // values go with it
  EXPECT_EQ(OpenKey(kLM, "A\\B\\C"), kErrorFileNotFound);
  // The key is created again so that a value row left over from the deleted key would reappear
  // under it.
  ASSERT_EQ(CreateKey(kLM, "A\\B\\C"), kErrorSuccess);
  EXPECT_EQ(QueryValue(kLM, "A\\B\\C", "v", nullptr), kErrorFileNotFound);

  std::vector<std::string> keys;
  ASSERT_EQ(EnumKeys(kLM, "A", &keys), kErrorSuccess);
  // Only direct children are listed: C lies below B and does not appear.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "B2"}));
  EXPECT_EQ(EnumKeys(kLM, "Missing", &keys), kErrorFileNotFound);

  // The tree is now several levels deep with a value in the middle, so DeleteTree has to remove
  // more than the direct children of B.
  ASSERT_EQ(CreateKey(kLM, "A\\B\\C\\D\\E"), kErrorSuccess);
  ASSERT_EQ(SetValue(kLM, "A\\B\\C\\D", "x", RegValue::String("y")), kErrorSuccess);
  EXPECT_EQ(DeleteTree(kLM, "a\\b"), kErrorSuccess);
  EXPECT_EQ(OpenKey(kLM, "A\\B"), kErrorFileNotFound);
  EXPECT_EQ(OpenKey(kLM, "A\\B2"), kErrorSuccess);
  EXPECT_EQ(DeleteTree(kLM, "a\\b"), kErrorFileNotFound);
  EXPECT_EQ(DeleteTree(kLM, ""), kErrorAccessDenied);
}

TEST(RegistryTest, EachPrefixHasItsOwnStore) {
  // ASSERT macros return from the enclosing void function, here the lambda, so a failure in the
  // first call does not stop the second.
  auto write_and_check = [](uint32_t v) {
    test::TempPrefix prefix;
    // On the second call K must be missing again, although the first call created it under its own
    // prefix.
    EXPECT_EQ(OpenKey(kLM, "K"), kErrorFileNotFound);
    ASSERT_EQ(CreateKey(kLM, "K"), kErrorSuccess);
    ASSERT_EQ(SetValue(kLM, "K", "v", RegValue::Dword(v)), kErrorSuccess);
    RegValue got;
    ASSERT_EQ(QueryValue(kLM, "K", "v", &got), kErrorSuccess);
    EXPECT_EQ(got.AsDword(), v);
    EXPECT_TRUE(std::filesystem::exists(prefix.dir() / "registry.db"));
  };
  write_and_check(1);
  write_and_check(2);
}

// Several processes (each with threads) write into a store none of them
// has created yet; every write is kept.
TEST(RegistryTest, ConcurrentProcessesAndThreadsLoseNoWrites) {
  // The prefix is set up before the fork, so every child inherits the same one. The parent makes
  // no registry call until the children have exited, because an SQLite connection must not be
  // carried across a fork.
  test::TempPrefix prefix;
  constexpr int kProcs = 4, kThreads = 3, kWrites = 40;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      std::vector<std::thread> threads;
      // One char per thread, not vector<bool>, whose packed bits would make neighbouring threads
      // write to the same byte.
      std::vector<char> oks(kThreads, 1);
      for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. p can be captured by
        // reference, since the child never advances the outer loop.
        threads.emplace_back([&, t] {
          const std::string key = "Shared\\P" + std::to_string(p);
          for (int i = 0; i < kWrites; ++i) {
            const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
            // Creating the key in every round also tests that creating an existing key succeeds
            // under contention. Names in Shared carry process, thread and round, such as p2t1_39,
            // so no two writes collide and each lost one lowers the count.
            if (CreateKey(kLM, key) != kErrorSuccess ||
                SetValue(kLM, key, name, RegValue::Dword(static_cast<uint32_t>(i))) != kErrorSuccess ||
                SetValue(kLM, "Shared", "p" + std::to_string(p) + name, RegValue::Qword(1)) != kErrorSuccess) {
              oks[static_cast<size_t>(t)] = 0;
            }
          }
        });
      }
      for (auto& th : threads) th.join();
      for (char c : oks) ok = ok && c;
      // _exit leaves without running destructors or exit handlers, so the child neither destroys
      // the prefix it shares with the parent nor goes on to the remaining tests.
      _exit(ok ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so both conditions are needed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::pair<std::string, RegValue>> values;
  ASSERT_EQ(EnumValues(kLM, "Shared", &values), kErrorSuccess);
  // 4 processes times 3 threads times 40 writes make 480 values.
  EXPECT_EQ(values.size(), static_cast<size_t>(kProcs * kThreads * kWrites));
  for (int p = 0; p < kProcs; ++p) {
    ASSERT_EQ(EnumValues(kLM, "Shared\\P" + std::to_string(p), &values), kErrorSuccess);
    // 3 times 40 is 120. The vector still holds earlier results, so the exact count also requires
    // EnumValues to replace its contents.
    EXPECT_EQ(values.size(), static_cast<size_t>(kThreads * kWrites));
  }
}

void ExecSql(const std::filesystem::path& db_path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  // The message pointer stays null on success, and sqlite3_free accepts null.
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

TEST(RegistryTest, StoreThatRefusesWritesKeepsAnsweringReads) {
  test::TempPrefix prefix;
  ASSERT_EQ(CreateKey(kLM, "K"), kErrorSuccess);
  ASSERT_EQ(SetValue(kLM, "K", "v", RegValue::Dword(7)), kErrorSuccess);
  // RAISE(ABORT) makes the statement that fired the trigger fail. Triggers do not fire on SELECT,
  // so reads go on working.
  ExecSql(prefix.dir() / "registry.db",
          "CREATE TRIGGER deny_values_insert BEFORE INSERT ON reg_values BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
          "CREATE TRIGGER deny_values_update BEFORE UPDATE ON reg_values BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
          "CREATE TRIGGER deny_values_delete BEFORE DELETE ON reg_values BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
          "CREATE TRIGGER deny_keys_insert BEFORE INSERT ON reg_keys BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
          "CREATE TRIGGER deny_keys_delete BEFORE DELETE ON reg_keys BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
  // This call and the next cover a name that exists and one that does not.
  EXPECT_EQ(SetValue(kLM, "K", "v", RegValue::Dword(8)), kErrorAccessDenied);
  EXPECT_EQ(SetValue(kLM, "K", "w", RegValue::Dword(8)), kErrorAccessDenied);
  EXPECT_EQ(CreateKey(kLM, "K\\Sub"), kErrorAccessDenied);
  EXPECT_EQ(DeleteTree(kLM, "K"), kErrorAccessDenied);
  RegValue got;
  ASSERT_EQ(QueryValue(kLM, "K", "v", &got), kErrorSuccess);
  // The old 7 shows that neither the refused overwrite nor the refused DeleteTree changed
  // anything.
  EXPECT_EQ(got.AsDword(), 7u);
  EXPECT_EQ(OpenKey(kLM, "K\\Sub"), kErrorFileNotFound);
}

TEST(RegistryTest, StoreThatCannotBeOpenedFailsEveryCall) {
  test::TempPrefix prefix;
  // SQLite cannot open a directory as a database, so the store fails at opening and not at a later
  // statement.
  std::filesystem::create_directories(prefix.dir() / "registry.db");
  EXPECT_EQ(CreateKey(kLM, "K"), kErrorAccessDenied);
  // Even the hive root, which otherwise opens in a fresh store, reports the failure.
  EXPECT_EQ(OpenKey(kLM, ""), kErrorAccessDenied);
  EXPECT_EQ(QueryValue(kLM, "K", "v", nullptr), kErrorAccessDenied);
}

TEST(RegistryTest, ParsesHiveNames) {
  Hive h;
  EXPECT_TRUE(ParseHive("HKLM", &h));
  EXPECT_EQ(h, Hive::kLocalMachine);
  EXPECT_TRUE(ParseHive("hkey_current_user", &h));
  EXPECT_EQ(h, Hive::kCurrentUser);
  EXPECT_TRUE(ParseHive("HKCR", &h));
  EXPECT_EQ(h, Hive::kClassesRoot);
  // A real Windows hive abbreviation, but not one of the three supported here.
  EXPECT_FALSE(ParseHive("HKU", &h));
  EXPECT_FALSE(ParseHive("", &h));
  EXPECT_STREQ(HiveName(Hive::kClassesRoot), "HKEY_CLASSES_ROOT");
}

}  // namespace
}  // namespace platform
