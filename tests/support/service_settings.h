// Points the installer's service settings (in the current test prefix) at a
// running devserver.
#pragma once

#include <string>

#include "common/product_settings.h"
#include "platform/paths.h"
#include "tests/support/devserver.h"
#include "tests/support/devserver_control.h"

namespace test {

inline const char* kProductKey = "SOFTWARE\\Morvane\\Velnora";

inline void SetSetting(const std::string& name, const std::string& value) {
  common::ProductSettings::RegSetString(platform::Hive::kLocalMachine, kProductKey, name, value);
}

inline void SetApiDebugMode(bool on) {
  common::ProductSettings::RegSetQword(platform::Hive::kLocalMachine, kProductKey, "api_debug_mode", on ? 1 : 0);
}

// The devserver's CA as the TrustedCaFile setting (a Windows path).
inline void TrustDevserver(const Devserver& server) {
  SetSetting("TrustedCaFile", platform::WindowsPath(server.ca()));
}

// ApiHost and ApiTestHost both at the devserver, its CA trusted.
inline void UseDevserver(const Devserver& server) {
  SetSetting("ApiHost", server.https_base());
  SetSetting("ApiTestHost", server.https_base());
  TrustDevserver(server);
}

}  // namespace test
