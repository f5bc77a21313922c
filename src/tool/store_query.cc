#include "tool/store_query.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "common/http/http_curl.h"
#include "common/service_settings.h"
#include "tool/client_update_fetcher.h"
#include "tool/service_answers.h"

namespace tool {
namespace {

using nlohmann::json;

// The app-detail cache: one entry per package asked, added after a
// successful query. The window's start-up is its only caller; the mutex
// keeps a second thread from corrupting it all the same.
struct AppDetailCache {
  AppDetailCache() {
    map.max_load_factor(1.0f);
    map.rehash(8);
  }
  std::mutex mu;  // guards map
  std::unordered_map<std::string, AppDetail> map;
};

AppDetailCache& Cache() {
  static AppDetailCache cache;
  return cache;
}

}  // namespace

std::optional<AppDetail> QueryAppDetail(const std::string& pkg_name) {
  AppDetailCache& cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    auto it = cache.map.find(pkg_name);
    if (it != cache.map.end()) return it->second;
  }
  const json request{{"pkg_name", pkg_name}, {"env_info", EnvInfoToJson(CollectEnvInfo())}};
  // The same address in both modes: api_debug_mode does not move this one.
  const common::HttpResponse response =
      common::CurlPost(common::ApiProductionUrl("/pc_qvr_client/pcqvr_get_app_detail"), SerializeRequest(request));
  if (!common::HttpPostSucceeded(response)) return std::nullopt;
  std::optional<AppDetail> detail = ReadAppDetailAnswer(response.body, pkg_name);
  if (!detail) return std::nullopt;
  std::lock_guard<std::mutex> lock(cache.mu);
  cache.map.emplace(pkg_name, *detail);
  return detail;
}

std::string NewRequestGuid() {
  unsigned char b[16] = {};
  if (RAND_bytes(b, sizeof b) != 1) {
    return "00000000-0000-0000-0000-000000000000";
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const uint32_t data1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  const unsigned data2 = (unsigned{b[4]} << 8) | b[5];
  const unsigned data3 = (unsigned{b[6]} << 8) | b[7];
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", data1, data2,
                     data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string BuildFeedbackCfgRequest(std::string_view scene, int32_t error_code) {
  const json request{
      {"condition",
       {{"bid", "dididaravad"},
        {"listS",
         {{"scene", {{"repStr", json::array({scene.empty() ? std::string("unkown") : std::string(scene)})}}},
          {"error_code", {{"repStr", json::array({std::to_string(error_code)})}}}}}}},
      {"reqHead", {{"cmd", "RecallBbsFeedbackCfg"}, {"requestId", NewRequestGuid()}}},
  };
  return SerializeRequest(request);
}

}  // namespace tool
