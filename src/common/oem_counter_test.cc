/*
 * Checks the name table, then MarkOem against a registry value set up beforehand. Init comes
 * before MarkOem because it builds the key both sides use.
 */
#include "common/oem_counter.h"

#include <gtest/gtest.h>

#include "common/product_settings.h"
#include "platform/registry.h"
#include "tests/support/temp_prefix.h"

namespace oem {
namespace {

using common::ProductSettings;
using platform::Hive;

TEST(OemBit, Table) {
  EXPECT_EQ(OemBit("qvr"), 1u);
  EXPECT_EQ(OemBit("companion"), 2u);
  EXPECT_EQ(OemBit("stream"), 4u);
  EXPECT_EQ(OemBit("zvgame"), 8u);
  // Names match exactly, case included.
  EXPECT_FALSE(OemBit("QVR").has_value());
  EXPECT_FALSE(OemBit("other").has_value());
}

// MarkOem acts once per process, so this is its only test here.
TEST(MarkOem, OrsTheBitOnceAndThenDoesNothing) {
  test::TempPrefix prefix;
  ProductSettings::Instance().Init("Velnora");
  const std::string key = ProductSettings::Instance().product_key();
  // Starting from 2, the expected 3 = 2 | 1 shows that the earlier bit is kept.
  ASSERT_TRUE(ProductSettings::RegSetQword(Hive::kLocalMachine, key, "OemCounter", 2));
  MarkOem("qvr");
  EXPECT_EQ(ProductSettings::RegGetQword(Hive::kLocalMachine, key, "OemCounter"), 3u);
  // Back to 2, so that a second action would show: "qvr" would make it 3 again.
  ASSERT_TRUE(ProductSettings::RegSetQword(Hive::kLocalMachine, key, "OemCounter", 2));
  MarkOem("companion");
  MarkOem("qvr");
  EXPECT_EQ(ProductSettings::RegGetQword(Hive::kLocalMachine, key, "OemCounter"), 2u);
}

}  // namespace
}  // namespace oem
