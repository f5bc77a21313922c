// The user's proxy settings for the second transport. On Windows these are
// the browser (Internet Explorer) settings; on this platform the environment
// plays that part: https_proxy/HTTPS_PROXY for https URLs, http_proxy for
// http URLs (all_proxy/ALL_PROXY as the fallback of both), no_proxy/NO_PROXY
// as the bypass list and auto_proxy as the automatic-configuration script.
#pragma once

#include <string>
#include <string_view>

namespace common {

struct ProxySettings {
  std::string auto_config_url;  // auto_proxy; never evaluated here
  std::string https_proxy;
  std::string http_proxy;
  std::string bypass;  // no_proxy
  // The proxy text that applies to a URL of this scheme ("http"/"https").
  const std::string& ProxyFor(std::string_view scheme) const;
};

ProxySettings ReadEnvironmentProxySettings();

struct ProxyServer {
  std::string host;
  int port = 80;
};

// "host", "host:port", "http://host:port/" -> server. Other schemes (an
// https or socks proxy) and malformed text give false.
bool ParseProxyServer(std::string_view text, ProxyServer* server);

// The bypass list: entries separated by ',', ';' or blanks; "*" matches
// every host, "<local>" hosts without a dot, "example.com" / ".example.com"
// / "*.example.com" the domain and its subdomains. Case is ignored.
bool ProxyBypassed(std::string_view bypass_list, std::string_view host);

}  // namespace common
