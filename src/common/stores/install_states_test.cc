/*
 * Exercises the install-state table through PutInstallState and AllInstallStates on a real
 * database file. Undecodable rows are inserted with raw SQL, and a second connection plays a
 * competing writer to test the busy time-out.
 */
#include "common/stores/install_states.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <thread>

#include "common/product_settings.h"
#include "tests/support/temp_prefix.h"

namespace common {
namespace {

class InstallStatesTest : public ::testing::Test {
 protected:
  void SetUp() override { ProductSettings::Instance().Init("Velnora"); }
  test::TempPrefix prefix_;
};

// actual_pkgname, percent and download_speed stay empty; game_type holds 0 to tell a set zero from
// an unset value.
InstallStateRecord Record(const std::string& name, const std::string& status) {
  InstallStateRecord r;
  r.pkgname = name;
  r.status = status;
  r.completed_length = "10";
  r.total_length = "100";
  r.installing_market = true;
  r.game_type = 0;
  r.source = "sdk";
  return r;
}

TEST_F(InstallStatesTest, PutReplacesByPackageAndAllReadsInOrder) {
  ASSERT_TRUE(PutInstallState(Record("a", "INIT")));
  ASSERT_TRUE(PutInstallState(Record("b", "INIT")));
  InstallStateRecord a = Record("a", "active");
  a.percent = "50.000000";
  a.code = 3;
  a.engine_name = "velnora";
  // The first two rows get ids 1 and 2; this write removes id 1 and inserts id 3, so "a" now reads
  // after "b".
  ASSERT_TRUE(PutInstallState(a));

  auto all = AllInstallStates();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].pkgname, "b");  // REPLACE gives the new row a new id
  EXPECT_EQ(all[1].pkgname, "a");
  EXPECT_EQ(all[1].status, "active");
  EXPECT_EQ(all[1].percent, "50.000000");
  EXPECT_EQ(all[1].code, 3);
  EXPECT_EQ(all[1].engine_name, "velnora");
  EXPECT_EQ(all[1].installing_market, true);
  EXPECT_FALSE(all[0].code.has_value());
  // gameType 0 is written, while the unset code and engine_name have no key at all.
  EXPECT_EQ(ToJson(all[0]).dump(),
            R"({"actualPkgname":"","completedLength":"10","downloadSpeed":"","engineProgress":false,)"
            R"("gameType":0,"installing_market":true,"percent":"","pkgname":"b","source":"sdk","status":"INIT","totalLength":"100"})");
}

TEST_F(InstallStatesTest, UndecodableRowsAreLeftOut) {
  ASSERT_TRUE(PutInstallState(Record("good", "INIT")));
  auto db = OpenInstallStates();
  ASSERT_NE(db, nullptr);
  auto without_status = ToJson(Record("x", "INIT"));
  without_status.erase("status");
  auto wrong_type = ToJson(Record("y", "INIT"));
  wrong_type["engineProgress"] = "no";
  auto out_of_range = ToJson(Record("w", "INIT"));
  // A valid JSON number, but far beyond what int32_t can hold.
  out_of_range["gameType"] = 1e300;
  db->exec("INSERT INTO install_states (package_name,install_state) VALUES ('x','" + without_status.dump() + "')");
  db->exec("INSERT INTO install_states (package_name,install_state) VALUES ('y','" + wrong_type.dump() + "')");
  db->exec("INSERT INTO install_states (package_name,install_state) VALUES ('w','" + out_of_range.dump() + "')");
  db->exec("INSERT INTO install_states (package_name,install_state) VALUES ('z','not json')");
  auto all = AllInstallStates();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].pkgname, "good");
}

TEST_F(InstallStatesTest, WaitsForAnotherWriterInsteadOfLosingTheRecord) {
  ASSERT_TRUE(PutInstallState(Record("a", "INIT")));
  auto other = OpenInstallStates();  // stands for the store client
  ASSERT_NE(other, nullptr);
  // IMMEDIATE takes the write lock at once, not at the first write, so it is held before the
  // thread starts.
  other->exec("BEGIN IMMEDIATE");
  other->exec("UPDATE install_states SET package_name=package_name");
  std::thread release([&] {
    // 300 ms is well inside the 2000 ms busy time-out, so the blocked write below waits and then
    // succeeds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->exec("COMMIT");
  });
  // EXPECT, not ASSERT: an early return would destroy a joinable thread, which terminates the
  // program.
  EXPECT_TRUE(PutInstallState(Record("b", "INIT")));
  release.join();
  EXPECT_EQ(AllInstallStates().size(), 2u);
}

}  // namespace
}  // namespace common
