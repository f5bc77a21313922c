/*
 * Takes the rule table through one life cycle in a temporary prefix: empty table, adding, lookup,
 * change, listing and removal. The steps build on each other, as the rule counts near the end
 * depend on what was added and removed before.
 */
#include "platform/firewall.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/registry.h"
#include "tests/support/temp_prefix.h"

namespace platform {
namespace {

TEST(FirewallTest, RuleLifecycle) {
  test::TempPrefix prefix;
  // Starts with one dummy rule, so that the empty result proves List replaces the old content.
  std::vector<FirewallRule> rules{FirewallRule{}};
  ASSERT_EQ(firewall::List(&rules), kErrorSuccess);
  EXPECT_TRUE(rules.empty());
  FirewallRule rule;
  EXPECT_EQ(firewall::Find("Velnora Installer", &rule), kErrorFileNotFound);
  EXPECT_EQ(firewall::SetApplication("Velnora Installer", "C:\\x.exe"), kErrorFileNotFound);
  EXPECT_EQ(firewall::SetEnabled("Velnora Installer", true), kErrorFileNotFound);
  EXPECT_EQ(firewall::Remove("Velnora Installer"), kErrorFileNotFound);

  // Disabled at first, so the later SetEnabled call has a visible effect.
  ASSERT_EQ(firewall::Add({"Velnora Installer", "C:\\old\\VelnoraInstaller.exe", 1, 0x7FFFFFFF, false}),
            kErrorSuccess);
  // Differs only in case, so it counts as the same name; the checks below show that the first rule
  // was not overwritten.
  EXPECT_EQ(firewall::Add({"velnora installer", "C:\\other.exe", 1, 1, true}), kErrorAlreadyExists);
  ASSERT_EQ(firewall::Find("VELNORA INSTALLER", &rule), kErrorSuccess);
  EXPECT_EQ(rule.name, "Velnora Installer");
  EXPECT_EQ(rule.application, "C:\\old\\VelnoraInstaller.exe");
  EXPECT_EQ(rule.action, 1);
  EXPECT_EQ(rule.profiles, 0x7FFFFFFF);
  EXPECT_FALSE(rule.enabled);

  ASSERT_EQ(firewall::SetApplication("Velnora Installer", "Z:\\new\\VelnoraInstaller.exe"), kErrorSuccess);
  ASSERT_EQ(firewall::SetEnabled("Velnora Installer", true), kErrorSuccess);
  ASSERT_EQ(firewall::Find("Velnora Installer", &rule), kErrorSuccess);
  EXPECT_EQ(rule.application, "Z:\\new\\VelnoraInstaller.exe");
  EXPECT_TRUE(rule.enabled);

  // A name holding a backslash is one rule, not a key path.
  ASSERT_EQ(firewall::Add({"a\\b %5C", "C:\\b.exe", 0, 2, true}), kErrorSuccess);
  // Unescaped, the backslash would have made a parent key named "a", and this lookup would
  // succeed.
  EXPECT_EQ(firewall::Find("a", nullptr), kErrorFileNotFound);
  ASSERT_EQ(firewall::List(&rules), kErrorSuccess);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[1].name, "a\\b %5C");
  EXPECT_EQ(rules[1].action, 0);
  EXPECT_EQ(rules[1].profiles, 2);

  ASSERT_EQ(firewall::Remove("Velnora Installer"), kErrorSuccess);
  EXPECT_EQ(firewall::Find("Velnora Installer", &rule), kErrorFileNotFound);
  ASSERT_EQ(firewall::List(&rules), kErrorSuccess);
  // Only the rule with the backslash is left.
  EXPECT_EQ(rules.size(), 1u);
  EXPECT_EQ(firewall::Add({"", "C:\\b.exe", 1, 1, true}), kErrorInvalidParameter);
}

}  // namespace
}  // namespace platform
