#include "common/service_settings.h"

#include <filesystem>
#include <mutex>
#include <set>

#include "base/ascii.h"
#include "common/logger.h"
#include "common/product_settings.h"
#include "platform/admin_only.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace common {
namespace {

std::string Setting(std::string_view name, std::string_view fallback) {
  return ProductSettings::RegGetString(Hive::kLocalMachine, ProductKey(), name, fallback);
}

// A Windows path setting (UTF-8, as every text here) as a host path; empty
// when unset. The path is kept as a path from here on: turned back into
// narrow text and into a path again, a name outside the ANSI code page
// would no longer name the file on Windows. An elevated process takes only
// a file that administrators alone can change: the value may name a file
// in a user's folder (Z:\home\...), and a CA or key from there would let
// that user vouch for any server or sign a new installer. A refused file
// counts as unset.
std::filesystem::path HostPathSetting(std::string_view name) {
  const std::string value = Setting(name, "");
  if (value.empty()) return {};
  std::filesystem::path host = platform::HostPath(value);
  std::string why;
  if (platform::IsElevated() && !platform::OnlyAdministratorsCanChange(host, &why)) {
    Log("setting {} ignored: {}", name, why);
    return {};
  }
  return host;
}

std::string Base(std::string_view name, std::string_view fallback) {
  std::string value = Setting(name, "");
  if (value.empty()) value = std::string(fallback);
  return NormalizeServiceBase(value);
}

// Both bounds are inclusive and compared in 64 bits before the cast: 4294967297 narrowed first
// would become 1 and pass a 1..3600 check. high must fit in 32 bits.
uint32_t QwordSetting(std::string_view name, uint64_t low, uint64_t high, uint32_t fallback) {
  const auto value = ProductSettings::RegGetQword(Hive::kLocalMachine, ProductKey(), name);
  return value && *value >= low && *value <= high ? static_cast<uint32_t>(*value) : fallback;
}

}  // namespace

std::string NormalizeServiceBase(std::string_view value) {
  std::string v(value);
  while (!v.empty() && (v.back() == '/' || v.back() == ' ')) v.pop_back();
  while (!v.empty() && v.front() == ' ') v.erase(0, 1);
  if (v.find("://") == std::string::npos) v = "https://" + v;
  return v;
}

std::string ApiProductionBase() { return Base("ApiHost", kDefaultApiHost); }
std::string ApiTestBase() { return Base("ApiTestHost", kDefaultApiTestHost); }

std::string ApiBase() {
  return ProductSettings::Instance().ApiDebugMode() ? ApiTestBase() : ApiProductionBase();
}

std::string LogBase() {
  return ProductSettings::Instance().ApiDebugMode() ? Base("LogTestHost", ApiTestBase())
                                                    : Base("LogHost", ApiProductionBase());
}

std::string ApiUrl(std::string_view path) { return ApiBase() + std::string(path); }
std::string ApiProductionUrl(std::string_view path) { return ApiProductionBase() + std::string(path); }
std::string LogUrl(std::string_view path) { return LogBase() + std::string(path); }

// Skips the administrator check, so it can be non-empty while TrustedCaFile() returns nothing.
std::string TrustedCaFileSetting() { return Setting("TrustedCaFile", ""); }

std::string TrustedCaFile() {
  const std::u8string text = HostPathSetting("TrustedCaFile").u8string();
  return std::string(text.begin(), text.end());
}

std::string UrlHost(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    return close == std::string_view::npos ? std::string() : base::ToLower(rest.substr(1, close - 1));
  }
  return base::ToLower(rest.substr(0, rest.find(':')));
}

namespace {

std::mutex g_content_hosts_mu;
std::set<std::string>& ContentHosts() {
  static std::set<std::string> hosts;
  return hosts;
}

}  // namespace

void TrustContentHost(std::string_view url) {
  std::string host = UrlHost(url);
  if (host.empty()) return;
  std::lock_guard<std::mutex> lock(g_content_hosts_mu);
  ContentHosts().insert(std::move(host));
}

bool ExtraCaTrustedForHost(std::string_view host) {
  const std::string lower = base::ToLower(host);
  if (lower.empty()) return false;
  const std::string service[] = {ApiProductionBase(), ApiTestBase(), Base("LogHost", ApiProductionBase()),
                                 Base("LogTestHost", ApiTestBase())};
  for (const std::string& base : service) {
    if (UrlHost(base) == lower) return true;
  }
  std::lock_guard<std::mutex> lock(g_content_hosts_mu);
  return ContentHosts().contains(lower);
}

std::string TrustedCaFileFor(std::string_view url) {
  return ExtraCaTrustedForHost(UrlHost(url)) ? TrustedCaFile() : std::string();
}

std::filesystem::path SelfUpdatePublicKeyFile() { return HostPathSetting("SelfUpdatePublicKeyFile"); }

std::string TelemetryHost() {
  const std::string value = Setting("TelemetryHost", "");
  return value.empty() ? std::string(kDefaultTelemetryHost) : value;
}

uint16_t TelemetryPort() {
  // The 65535 limit makes the narrowing to 16 bits lossless; a stored 0 or 65536 gives the
  // default.
  return static_cast<uint16_t>(QwordSetting("TelemetryPort", 1, 65535, kDefaultTelemetryPort));
}

uint32_t HttpConnectTimeoutMs() {
  return QwordSetting("HttpConnectTimeoutMs", 1, 600000, kDefaultHttpConnectTimeoutMs);
}

uint32_t HttpStallSeconds() { return QwordSetting("HttpStallSeconds", 1, 3600, kDefaultHttpStallSeconds); }

std::filesystem::path TelemetryPublicKeyFile() { return HostPathSetting("TelemetryPublicKeyFile"); }

std::string TelemetryAppKey() {
  const std::string value = Setting("TelemetryAppKey", "");
  return value.empty() ? std::string(kDefaultTelemetryAppKey) : value;
}

std::string TelemetryFallbackKeySetting() { return Setting("TelemetryFallbackKey", ""); }

}  // namespace common
