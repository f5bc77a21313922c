#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "platform/registry.h"
#include "toast/notification_runtime_win.h"
#include "toast/toast.h"

namespace toast {
namespace {

using platform::Hive;

// The sender's id goes where this run may write: the machine's classes
// when elevated (wine starts every program so), the user's otherwise; the
// other hive is left alone. The product's own id is not touched.
TEST(SenderId, RegisteredWithItsNameInTheHiveOfThisRunOnly) {
  const std::string id = ToastAppName() + ".SenderIdTest";
  const std::string key = "Software\\Classes\\AppUserModelId\\" + id;
  const Hive own = platform::IsElevated() ? Hive::kLocalMachine : Hive::kCurrentUser;
  const Hive other = own == Hive::kLocalMachine ? Hive::kCurrentUser : Hive::kLocalMachine;
  for (Hive h : {own, other}) platform::reg::DeleteTree(h, key);

  std::string why;
  ASSERT_TRUE(RegisterSenderId(id, &why)) << why;
  platform::RegValue name;
  ASSERT_EQ(platform::reg::QueryValue(own, key, "DisplayName", &name), 0);
  EXPECT_EQ(name.type, platform::RegType::kSz);
  EXPECT_EQ(name.AsString(), id);
  EXPECT_NE(platform::reg::OpenKey(other, key), 0);
  // A second run finds it there and writes it again.
  EXPECT_TRUE(RegisterSenderId(id, &why)) << why;

  for (Hive h : {own, other}) platform::reg::DeleteTree(h, key);
}

}  // namespace
}  // namespace toast
