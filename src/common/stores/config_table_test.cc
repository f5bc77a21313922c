/*
 * Runs ConfigTable and OemTable against real SQLite files under a folder of the test's own, then
 * checks results both through the table and through a second, raw connection to the same file. The
 * generic table is covered first: replace, delete, odd keys and a store that cannot be opened. The
 * component-list cache follows, with its stored text, the values it must refuse and the file
 * permissions it depends on. OemTable finds its file through ProductSettings, so the fixture
 * initialises that before a test body creates one.
 */
#include "common/stores/config_table.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "common/product_settings.h"
#include "common/stores/oem_table.h"
#include "platform/paths.h"
#include "tests/support/temp_prefix.h"

namespace {

using config_table::ConfigRow;
using config_table::ConfigTable;

class ConfigTableTest : public ::testing::Test {
 protected:
  // gtest builds the fixture, prefix_ included, before it calls SetUp, so the test folder already
  // exists here.
  void SetUp() override { common::ProductSettings::Instance().Init("Velnora"); }
  // A Windows path inside this test's own folder.
  std::string Path(const char* name) const { return platform::JoinPath(platform::WindowsPath(prefix_.dir()), name); }
  test::TempPrefix prefix_;
};

TEST_F(ConfigTableTest, SetGetReplaceDelete) {
  // The test creates neither "state" nor "sub", so opening the store has to make both.
  ConfigTable table(Path("state\\sub\\t.db"));
  ASSERT_TRUE(table.is_open());
  EXPECT_FALSE(table.Get("k").has_value());
  ASSERT_TRUE(table.Set({"k", "v1", false, ""}));
  // The second Set changes every column but the key, so the checks below show the whole row
  // replaced, not just its value.
  ASSERT_TRUE(table.Set({"k", "v2", true, "{}"}));
  auto row = table.Get("k");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->value, "v2");
  EXPECT_TRUE(row->encrypt);
  EXPECT_EQ(row->json_data, "{}");

  // Bound parameters: a key full of SQL stays a key.
  const std::string odd = "x' OR '1'='1";
  ASSERT_TRUE(table.Set({odd, "odd", false, ""}));
  EXPECT_EQ(table.Get(odd)->value, "odd");
  ASSERT_TRUE(table.Delete(odd));
  EXPECT_FALSE(table.Get(odd).has_value());
  // Pasted into the DELETE as text, the odd key's OR '1'='1' would have matched every row and
  // taken "k" with it.
  EXPECT_TRUE(table.Get("k").has_value());

  // A count of 1 shows that the second Set left no extra row. WAL mode is recorded in the database
  // file, so a fresh connection reports it too.
  SQLite::Database raw(platform::HostPath(Path("state\\sub\\t.db")).string());
  EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM configs WHERE key='k'").getInt(), 1);
  EXPECT_EQ(raw.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

TEST_F(ConfigTableTest, UnopenableStoreFailsEveryCall) {
  // A folder where the file belongs.
  std::filesystem::create_directories(platform::HostPath(Path("state\\t.db")));
  // SQLite cannot open a folder as a database, so the handle stays null, and each call must report
  // failure without touching it.
  ConfigTable table(Path("state\\t.db"));
  EXPECT_FALSE(table.is_open());
  EXPECT_FALSE(table.Set({"k", "v", false, ""}));
  EXPECT_FALSE(table.Get("k").has_value());
  EXPECT_FALSE(table.Delete("k"));
}

TEST_F(ConfigTableTest, ComponentListCacheRoundTripsAndRejectsBadValues) {
  data::ClientUpdateInfo info;
  info.version = "5.1.0.10";
  info.exp_id = "exp-7";
  info.components = {{1234, 1, "velnora_store", "https://127.0.0.1/a.7z", "ABCDEF", "5.1.0.10"},
                     {99, 3, "image", "https://127.0.0.1/b.7z", "0123", "2.0"}};
  {
    // The inner scope closes the first table, so the reads below can only be served from the file.
    // The repeated write must reuse the channel's row, which the count of 1 further down confirms.
    oem::OemTable table;
    ASSERT_TRUE(table.WriteClientUpdateInfo(2000, info));
    ASSERT_TRUE(table.WriteClientUpdateInfo(2000, info));
  }
  oem::OemTable table;  // a later run
  auto back = table.ReadClientUpdateInfo(2000);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->version, "5.1.0.10");
  EXPECT_EQ(back->exp_id, "exp-7");
  ASSERT_EQ(back->components.size(), 2u);
  EXPECT_EQ(back->components[0].size, 1234u);
  EXPECT_EQ(back->components[1].type, 3);
  EXPECT_EQ(back->components[1].md5, "0123");
  EXPECT_FALSE(table.ReadClientUpdateInfo(2001).has_value());
  // Compared byte for byte, so a renamed key, a changed order (alphabetical at both levels) or
  // added spacing fails here.
  EXPECT_EQ(table.Get("oem.channel.client_update_info.2000")->value,
            R"({"components":[{"md5":"ABCDEF","name":"velnora_store","size":1234,"type":1,"url":"https://127.0.0.1/a.7z","version":"5.1.0.10"},{"md5":"0123","name":"image","size":99,"type":3,"url":"https://127.0.0.1/b.7z","version":"2.0"}],"exp_id":"exp-7","version":"5.1.0.10"})");

  SQLite::Database raw(
      platform::HostPath(common::ProductSettings::Instance().DatabaseFolder() + "\\OTable.db").string());
  // Has to run before the rows for channels 7 and 8 are added below.
  EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM configs").getInt(), 1);

  // Each value goes in through plain Set, past the cache's own writer. 4294967297 is 2^32 + 1: cut
  // to 32 bits it would turn into the valid type 1, so the range has to be checked before
  // narrowing.
  for (const char* bad : {"not json", R"({"version":"1","components":[{"size":1}]})",
                          R"({"version":"1","exp_id":null,"components":[]})", R"([1,2])",
                          // numbers beyond their field's range
                          R"({"version":"1","components":[{"size":1e30,"type":1,"name":"n","url":"u","md5":"m","version":"v"}]})",
                          R"({"version":"1","components":[{"size":1,"type":4294967297,"name":"n","url":"u","md5":"m","version":"v"}]})",
                          R"({"version":"1","components":[{"size":1,"type":-1e12,"name":"n","url":"u","md5":"m","version":"v"}]})"}) {
    ASSERT_TRUE(table.Set({oem::OemTable::CacheKey(7), bad, false, ""}));
    EXPECT_FALSE(table.ReadClientUpdateInfo(7).has_value()) << bad;
  }
  // Float sizes and types are accepted.
  ASSERT_TRUE(table.Set({oem::OemTable::CacheKey(8),
                         R"({"version":"1","components":[{"size":5.0,"type":1.0,"name":"n","url":"u","md5":"m","version":"v"}]})",
                         false, ""}));
  auto floats = table.ReadClientUpdateInfo(8);
  ASSERT_TRUE(floats.has_value());
  EXPECT_EQ(floats->components.at(0).size, 5u);
  // A missing exp_id is accepted and reads back as no value, unlike the explicit null refused
  // above.
  EXPECT_FALSE(floats->exp_id.has_value());
}

}  // namespace

namespace {

// The elevated installer (the tests run as root) follows the cached list
// only while no one but an administrator can have changed the store.
TEST_F(ConfigTableTest, ComponentListCacheOthersCanChangeIsNotRead) {
  data::ClientUpdateInfo info;
  info.version = "1.0";
  info.components = {{1, 1, "velnora_store", "https://127.0.0.1/a.7z", "AB", "1.0"}};
  oem::OemTable table;
  ASSERT_TRUE(table.WriteClientUpdateInfo(2000, info));
  const std::filesystem::path db = platform::HostPath(
      platform::JoinPath(common::ProductSettings::Instance().DatabaseFolder(), "OTable.db"));
  // Shows the entry is readable first, so the refusals below can only come from the changed
  // permissions.
  ASSERT_TRUE(table.ReadClientUpdateInfo(2000).has_value());

  std::filesystem::permissions(db, std::filesystem::perms(0666));
  EXPECT_FALSE(table.ReadClientUpdateInfo(2000).has_value());
  std::filesystem::permissions(db, std::filesystem::perms(0644));
  // The file is back to 0644, so the folder alone causes this refusal: whoever can write to a
  // folder can replace the files in it.
  std::filesystem::permissions(db.parent_path(), std::filesystem::perms(0777));
  EXPECT_FALSE(table.ReadClientUpdateInfo(2000).has_value());
  std::filesystem::permissions(db.parent_path(), std::filesystem::perms(0755));
  // The same open table reads the row again, so the permissions are checked at each read and a
  // refusal leaves the row in place.
  EXPECT_TRUE(table.ReadClientUpdateInfo(2000).has_value());
}

}  // namespace
