// Small requests to the store's services: the display data of one app
// package (kept in a process-wide cache, never refreshed) and the request
// body with which the feedback part asks for its chat-group configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tool {

struct AppDetail {
  std::string pkg_name;
  std::string app_name;
  std::string icon;             // image address
  std::string downloader_icon;  // image address
  std::optional<std::string> developer;
};

// The app-detail service's entry for pkg_name ("data" -> "apps" -> pkg_name),
// from the cache when it was asked before. One libcurl attempt to the
// production API host whatever api_debug_mode says; every failure gives
// empty without a log line. Blocking.
std::optional<AppDetail> QueryAppDetail(const std::string& pkg_name);

// The "RecallBbsFeedbackCfg" request: scene ("unkown" when empty) and the
// error code in decimal, each in a one-element "repStr" array, and a fresh
// upper-case GUID as request id. Compact JSON.
std::string BuildFeedbackCfgRequest(std::string_view scene, int32_t error_code);

// A version-4 GUID as 36 upper-case characters without braces; all zeros
// when no random bytes can be had.
std::string NewRequestGuid();

}  // namespace tool
