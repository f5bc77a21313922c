// Talks to a running devserver's control endpoints over verified TLS: the
// failure mode of a service, the requests a service saw, a file's counters.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/devserver.h"

namespace test {

inline httplib::Result Control(const Devserver& server, const std::string& method, const std::string& target) {
  httplib::SSLClient client(Devserver::host(), server.port());
  client.set_ca_cert_path(server.ca());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(std::chrono::seconds(20));
  return method == "POST" ? client.Post(target) : client.Get(target);
}

// The next `times` answers of `service` (0: all) use `mode`.
inline bool SetServiceMode(const Devserver& server, const std::string& service, const std::string& mode,
                           int times = 0) {
  auto r = Control(server, "POST",
                   "/_services/mode?service=" + service + "&mode=" + mode + "&times=" + std::to_string(times));
  return r && r->status == 200;
}

// {"count":N,"requests":[{"target","body","headers"}...]}
inline nlohmann::json ServiceRequests(const Devserver& server, const std::string& service) {
  auto r = Control(server, "GET", "/_services/requests?service=" + service);
  if (!r || r->status != 200) return nlohmann::json();
  return nlohmann::json::parse(r->body, nullptr, false);
}

inline int64_t ServiceRequestCount(const Devserver& server, const std::string& service) {
  const nlohmann::json j = ServiceRequests(server, service);
  return j.is_object() ? j.value("count", int64_t{-1}) : -1;
}

// Counters of a served file: requests, get_requests, head_requests, body_bytes.
inline nlohmann::json FileStats(const Devserver& server, const std::string& name) {
  auto r = Control(server, "GET", "/_stats?name=" + name);
  if (!r || r->status != 200) return nlohmann::json();
  return nlohmann::json::parse(r->body, nullptr, false);
}

}  // namespace test
