// The firewall COM interfaces. Where the system does not offer them (wine
// has no rule collection), the test says so and skips instead of passing.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/firewall.h"

namespace platform {
namespace {

TEST(FirewallWinTest, AddFindChangeRemove) {
  const std::string name = "Velnora test rule " + std::to_string(GetCurrentProcessId());
  std::vector<FirewallRule> rules;
  const long listed = firewall::List(&rules);
  if (listed != kErrorSuccess) GTEST_SKIP() << "firewall rule collection unavailable here (error " << listed << ")";
  FirewallRule rule;
  rule.name = name;
  rule.application = "C:\\Program Files\\Morvane\\Velnora\\Velnora.exe";
  const long added = firewall::Add(rule);
  if (added == kErrorGenFailure) GTEST_SKIP() << "firewall rules cannot be added here";
  ASSERT_EQ(added, kErrorSuccess);
  EXPECT_EQ(firewall::Add(rule), kErrorAlreadyExists);
  FirewallRule found;
  ASSERT_EQ(firewall::Find(name, &found), kErrorSuccess);
  EXPECT_EQ(found.application, rule.application);
  EXPECT_TRUE(found.enabled);
  ASSERT_EQ(firewall::SetEnabled(name, false), kErrorSuccess);
  ASSERT_EQ(firewall::Find(name, &found), kErrorSuccess);
  EXPECT_FALSE(found.enabled);
  ASSERT_EQ(firewall::Remove(name), kErrorSuccess);
  EXPECT_EQ(firewall::Find(name, &found), kErrorFileNotFound);
}

}  // namespace
}  // namespace platform
