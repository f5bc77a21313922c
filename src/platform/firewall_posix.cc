/*
 * Keeps firewall rules as registry keys, one key per rule with its fields as values. The calls
 * that take a rule name turn it into an escaped key path through RuleKey, then pass the registry
 * store's error numbers back. Find and List share ReadRule, and nothing is cached, so each call
 * sees the store as it is.
 */
#include "platform/firewall.h"

#include "platform/error.h"
#include "platform/registry.h"

namespace platform {
namespace firewall {
namespace {

constexpr Hive kHive = Hive::kLocalMachine;
constexpr char kRulesKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";

// "%" is escaped too, so that a name with a literal "%5C" cannot collide with an escaped
// backslash: "a\b %5C" becomes "a%5Cb %255C".
std::string EscapeKeyName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '%') out += "%25";
    else if (c == '\\') out += "%5C";
    else out.push_back(c);
  }
  return out;
}

std::string RuleKey(std::string_view name) { return std::string(kRulesKey) + "\\" + EscapeKeyName(name); }

long ReadRule(const std::string& key, FirewallRule* rule) {
  std::vector<std::pair<std::string, RegValue>> values;
  if (long err = reg::EnumValues(kHive, key, &values)) return err;
  // Values missing from the key keep the defaults of FirewallRule, and unknown ones are ignored.
  // The result is built aside, so *rule changes only on success.
  FirewallRule r;
  for (const auto& [name, v] : values) {
    if (name == "Name") r.name = v.AsString();
    else if (name == "Application") r.application = v.AsString();
    else if (name == "Action") r.action = static_cast<long>(v.AsDword());
    else if (name == "Profiles") r.profiles = static_cast<long>(v.AsDword());
    else if (name == "Enabled") r.enabled = v.AsDword() != 0;
  }
  if (rule) *rule = std::move(r);
  return kErrorSuccess;
}

}  // namespace

long Find(std::string_view name, FirewallRule* rule) { return ReadRule(RuleKey(name), rule); }

long SetApplication(std::string_view name, std::string_view application) {
  // The key is not created here; a missing rule comes back as the store's kErrorFileNotFound.
  return reg::SetValue(kHive, RuleKey(name), "Application", RegValue::String(application));
}

long SetEnabled(std::string_view name, bool enabled) {
  return reg::SetValue(kHive, RuleKey(name), "Enabled", RegValue::Dword(enabled ? 1 : 0));
}

long Add(const FirewallRule& rule) {
  if (rule.name.empty()) return kErrorInvalidParameter;
  const std::string key = RuleKey(rule.name);
  long err = reg::OpenKey(kHive, key);
  if (err == kErrorSuccess) return kErrorAlreadyExists;
  // Only a missing key means that the name is free; other errors end the call before anything is
  // written.
  if (err != kErrorFileNotFound) return err;
  if ((err = reg::CreateKey(kHive, key))) return err;
  const std::pair<const char*, RegValue> values[] = {
      {"Name", RegValue::String(rule.name)},
      {"Application", RegValue::String(rule.application)},
      {"Action", RegValue::Dword(static_cast<uint32_t>(rule.action))},
      {"Profiles", RegValue::Dword(static_cast<uint32_t>(rule.profiles))},
      {"Enabled", RegValue::Dword(rule.enabled ? 1 : 0)},
  };
  for (const auto& [name, v] : values) {
    if ((err = reg::SetValue(kHive, key, name, v))) {
      reg::DeleteTree(kHive, key);  // no half-written rule stays behind
      return err;
    }
  }
  return kErrorSuccess;
}

long Remove(std::string_view name) { return reg::DeleteTree(kHive, RuleKey(name)); }

long List(std::vector<FirewallRule>* rules) {
  std::vector<std::string> keys;
  long err = reg::EnumKeys(kHive, kRulesKey, &keys);
  std::vector<FirewallRule> out;
  if (err == kErrorFileNotFound) err = kErrorSuccess;  // no rule was ever added
  for (const std::string& k : keys) {
    FirewallRule r;
    // Enumerated names are already escaped, so RuleKey would escape them twice. A rule that cannot
    // be read is left out and the others are still listed.
    if (err == kErrorSuccess && ReadRule(std::string(kRulesKey) + "\\" + k, &r) == kErrorSuccess) {
      out.push_back(std::move(r));
    }
  }
  if (err == kErrorSuccess && rules) *rules = std::move(out);
  return err;
}

}  // namespace firewall
}  // namespace platform
