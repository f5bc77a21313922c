/*
 * Exercises the firewall rule and the named mutex through the boot functions, then checks the
 * outcome with the platform calls beneath them. Each test creates its own TempPrefix before
 * touching any platform state. The steps within a test build on each other, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include "boot/firewall_rule.h"
#include "boot/single_instance.h"
#include "platform/firewall.h"
#include "platform/named_mutex.h"
#include "tests/support/temp_prefix.h"

namespace fw = platform::firewall;

TEST(FirewallRule, AddUpdatesAnExistingRuleAndRemoveDeletesIt) {
  test::TempPrefix prefix;
  // Starts out disabled and with another path, so both update branches of AddFirewallRule have to
  // run.
  platform::FirewallRule old;
  old.name = "Velnora Installer";
  old.application = "C:\\old\\VelnoraInstaller.exe";
  old.enabled = false;
  old.action = 0;
  ASSERT_EQ(fw::Add(old), 0);

  boot::AddFirewallRule("Velnora Installer", "Z:\\tmp\\VelnoraInstaller.exe");
  platform::FirewallRule rule;
  ASSERT_EQ(fw::Find("Velnora Installer", &rule), 0);
  EXPECT_EQ(rule.application, "Z:\\tmp\\VelnoraInstaller.exe");
  EXPECT_TRUE(rule.enabled);

  boot::RemoveFirewallRule("Velnora Installer");
  EXPECT_NE(fw::Find("Velnora Installer", &rule), 0);
  boot::RemoveFirewallRule("Velnora Installer");  // missing: nothing happens

  // The name was removed above, so this call takes the path that builds a rule from scratch.
  boot::AddFirewallRule("Velnora Installer", "C:\\a.exe");  // a new rule: allow, all profiles
  ASSERT_EQ(fw::Find("Velnora Installer", &rule), 0);
  EXPECT_EQ(rule.action, 1);
  EXPECT_EQ(rule.profiles, 0x7FFFFFFF);
  EXPECT_TRUE(rule.enabled);
}

TEST(SingleInstance, AcquireNamedMutex) {
  test::TempPrefix prefix;
  // The result tells whether the mutex existed already, so false means this call was the first;
  // the second argument decides whether it stays held.
  EXPECT_FALSE(boot::AcquireNamedMutex("probe", false));  // created and released at once
  EXPECT_FALSE(platform::NamedMutex::Exists("Global\\probe"));
  EXPECT_FALSE(boot::AcquireNamedMutex("kept", true));
  EXPECT_TRUE(platform::NamedMutex::Exists("Global\\kept"));
  EXPECT_TRUE(boot::AcquireNamedMutex("kept", true));  // a second acquire sees it
}
