// Firewall rule table of the emulated machine (kept in the registry store;
// no packet filtering). Shapes the calls the firewall COM interfaces offer:
// look a rule up by name, change its application or enabled state, add and
// remove rules.
//
// Layout: one key per rule under
//   HKLM\SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy\FirewallRules
// named after the rule ("\" written as %5C and "%" as %25), holding
// Name (REG_SZ, the name as given), Application (REG_SZ), Action (REG_DWORD),
// Profiles (REG_DWORD) and Enabled (REG_DWORD 0/1). Rule names compare
// without regard to case, as registry key names do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FirewallRule {
  std::string name;
  std::string application;  // Windows path of the program
  long action = 1;          // 1 allow, 0 block
  long profiles = 0x7FFFFFFF;
  bool enabled = true;
};

namespace firewall {

// Each returns a Windows error number; kErrorFileNotFound when the rule is
// missing, the registry store's error when it cannot be read or written.
long Find(std::string_view name, FirewallRule* rule);
long SetApplication(std::string_view name, std::string_view application);
long SetEnabled(std::string_view name, bool enabled);
long Add(const FirewallRule& rule);  // kErrorAlreadyExists when the name is taken
long Remove(std::string_view name);
long List(std::vector<FirewallRule>* rules);

}  // namespace firewall
}  // namespace platform
