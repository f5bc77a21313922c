/*
 * Keeps one rule name pointing at the current executable. An existing rule is looked up and
 * corrected in place; a new one is built only when none is found or a correction fails.
 */
#include "boot/firewall_rule.h"

#include "platform/error.h"
#include "platform/firewall.h"

namespace boot {

void AddFirewallRule(std::string_view rule_name, std::string_view application_path) {
  namespace fw = platform::firewall;
  platform::FirewallRule rule;
  if (fw::Find(rule_name, &rule) == platform::kErrorSuccess) {
    bool ok = true;
    if (rule.application != application_path) {
      ok = fw::SetApplication(rule_name, application_path) == platform::kErrorSuccess;
    }
    // Skipped when the path could not be set, since the rule is then replaced anyway.
    if (ok && !rule.enabled) ok = fw::SetEnabled(rule_name, true) == platform::kErrorSuccess;
    if (ok) return;
    // Clears the rule that could not be corrected before a fresh one is added under the same name.
    fw::Remove(rule_name);
  }
  platform::FirewallRule fresh;
  fresh.name = std::string(rule_name);
  fresh.application = std::string(application_path);
  fresh.action = 1;
  fresh.profiles = 0x7FFFFFFF;
  fresh.enabled = true;
  fw::Add(fresh);
}

void RemoveFirewallRule(std::string_view rule_name) {
  platform::FirewallRule rule;
  if (platform::firewall::Find(rule_name, &rule) == platform::kErrorSuccess) {
    platform::firewall::Remove(rule_name);
  }
}

}  // namespace boot
