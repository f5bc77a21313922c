/*
 * Reads the proxy settings from the environment, turns a proxy text into a host and port, and
 * decides which hosts are reached directly. The requester uses the steps in that order after a
 * failed send: it reads the settings, parses the text that belongs to the URL's scheme, and keeps
 * the bypass list to test against the host of each later request. Nothing is cached here, so a
 * changed environment shows at the next read.
 */
#include "base/ascii.h"
#include "common/http/http_proxy.h"

#include <cstdlib>
#include <string>

namespace common {
namespace {

std::string Env(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  // An empty lower-case variable counts as unset and yields to the upper-case one; a null upper
  // name turns that second lookup off.
  if ((!v || !*v) && upper) v = std::getenv(upper);
  return v ? std::string(v) : std::string();
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const std::string& ProxySettings::ProxyFor(std::string_view scheme) const {
  return scheme == "https" ? https_proxy : http_proxy;
}

ProxySettings ReadEnvironmentProxySettings() {
  ProxySettings s;
  s.auto_config_url = Env("auto_proxy", "AUTO_PROXY");
  const std::string all = Env("all_proxy", "ALL_PROXY");
  s.https_proxy = Env("https_proxy", "HTTPS_PROXY");
  if (s.https_proxy.empty()) s.https_proxy = all;
  // Upper-case HTTP_PROXY is not honoured: a CGI environment sets it from
  // the client's "Proxy" header.
  s.http_proxy = Env("http_proxy", nullptr);
  if (s.http_proxy.empty()) s.http_proxy = all;
  s.bypass = Env("no_proxy", "NO_PROXY");
  return s;
}

bool ParseProxyServer(std::string_view text, ProxyServer* server) {
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  const size_t scheme_end = t.find("://");
  if (scheme_end != std::string_view::npos) {
    if (base::ToLower(t.substr(0, scheme_end)) != "http") return false;
    t.remove_prefix(scheme_end + 3);
  }
  const size_t slash = t.find('/');
  if (slash != std::string_view::npos) t = t.substr(0, slash);
  const size_t at = t.rfind('@');  // user:password@ is not supported; dropped
  if (at != std::string_view::npos) t.remove_prefix(at + 1);
  std::string_view host = t;
  int port = 80;
  size_t colon = t.rfind(':');
  if (!t.empty() && t.front() == '[') {  // [v6]:port
    const size_t close = t.find(']');
    if (close == std::string_view::npos) return false;
    host = t.substr(1, close - 1);
    colon = (close + 1 < t.size() && t[close + 1] == ':') ? close + 1 : std::string_view::npos;
  } else if (colon != std::string_view::npos) {
    host = t.substr(0, colon);
  }
  if (colon != std::string_view::npos) {
    std::string_view digits = t.substr(colon + 1);
    // Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range
    // test.
    if (digits.empty() || digits.size() > 5) return false;
    port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return false;
  }
  if (host.empty()) return false;
  server->host = std::string(host);
  server->port = port;
  return true;
}

bool ProxyBypassed(std::string_view bypass_list, std::string_view host) {
  const std::string h = base::ToLower(host);
  size_t i = 0;
  while (i < bypass_list.size()) {
    size_t j = bypass_list.find_first_of(",; \t", i);
    if (j == std::string_view::npos) j = bypass_list.size();
    std::string entry = base::ToLower(bypass_list.substr(i, j - i));
    i = j + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry == "<local>") {
      if (h.find('.') == std::string::npos) return true;
      continue;
    }
    // "*.example.com" loses its '*' and then its '.', leaving "example.com". The dot put back for
    // the suffix test lets "a.example.com" match but not "badexample.com".
    if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (h == entry || EndsWith(h, "." + entry)) return true;
  }
  return false;
}

}  // namespace common
