// The firewall rule that lets the installer's executable talk to the network
// for the duration of a run. Failures are silent.
#pragma once

#include <string_view>

namespace boot {

void AddFirewallRule(std::string_view rule_name, std::string_view application_path);
void RemoveFirewallRule(std::string_view rule_name);

}  // namespace boot
