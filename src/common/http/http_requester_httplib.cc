// The requester's stack in the Linux build: cpp-httplib over OpenSSL, one
// connection per request, the environment's proxy settings in place of the
// user's browser settings.
#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "common/http/http_proxy.h"
#include "common/http/http_requester.h"
#include "common/http/http_winhttp_errors.h"
#include "common/tls_trust.h"

namespace common {

namespace we = winhttp_error;
using Clock = std::chrono::steady_clock;

struct WinHttpRequester::Stack {
  std::optional<ProxyServer> proxy;  // set after a failed send
  std::string proxy_bypass;
};

namespace {

// A time limit of 0 or less means none; the stack needs a number.
std::chrono::milliseconds Limit(int32_t ms) {
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(std::chrono::hours(24 * 365));
}

bool Elapsed(Clock::time_point since, int32_t limit_ms) {
  return limit_ms > 0 && Clock::now() - since >= std::chrono::milliseconds(limit_ms);
}

uint32_t MapSendError(httplib::Error err, const std::string& host, Clock::time_point start,
                      int32_t connect_limit) {
  switch (err) {
    case httplib::Error::Connection:
      if (Elapsed(start, connect_limit)) return we::kTimeout;
      if (httplib::hosted_at(host).empty()) return we::kNameNotResolved;
      return we::kCannotConnect;
    case httplib::Error::ConnectionTimeout:
      return we::kTimeout;
    case httplib::Error::BindIPAddress:
      return we::kCannotConnect;
    case httplib::Error::Write:
      return we::kConnectionError;
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
      return we::kSecureFailure;
    case httplib::Error::ExceedRedirectCount:
      return we::kRedirectFailed;
    default:
      return we::kInternalError;
  }
}

std::string BuildRawHeaders(const httplib::Response& r) {
  std::string raw = r.version.empty() ? std::string("HTTP/1.1") : r.version;
  raw += " " + std::to_string(r.status);
  if (!r.reason.empty()) raw += " " + r.reason;
  raw += "\r\n";
  for (const auto& [name, value] : r.headers) raw += name + ": " + value + "\r\n";
  raw += "\r\n";
  return raw;
}


}  // namespace

WinHttpRequester::WinHttpRequester(Progress progress) : progress_(std::move(progress)) {}
WinHttpRequester::~WinHttpRequester() = default;

bool WinHttpRequester::OpenStack() {
  stack_ = std::make_unique<Stack>();
  return true;
}

void WinHttpRequester::SendOnce(const CrackedUrl& url, const std::string& verb,
                                const HeaderList& headers, bool with_body, int hop, bool extra_ca,
                                Attempt* out) {
  std::unique_ptr<httplib::ClientImpl> client;
  if (url.scheme == "https") {
    auto tls = std::make_unique<httplib::SSLClient>(url.host, url.port);
    tls->enable_server_certificate_verification(true);
    if (tls->ssl_context() && extra_ca) AddExtraCa(SSL_CTX_get_cert_store(tls->ssl_context()), ca_file_);
    client = std::move(tls);
  } else {
    client = std::make_unique<httplib::ClientImpl>(url.host, url.port);
  }
  if (!client->is_valid()) {
    out->phase = Phase::kSendFailed;
    out->error = we::kInternalError;
    return;
  }
  client->set_connection_timeout(Limit(timeouts_.connect));
  client->set_write_timeout(Limit(timeouts_.send));
  client->set_read_timeout(Limit(timeouts_.receive));
  client->set_keep_alive(false);
  client->set_follow_location(false);
  client->set_decompress(false);
  const std::optional<ProxyServer>& proxy = stack_->proxy;
  const bool via_proxy = proxy.has_value() && !ProxyBypassed(stack_->proxy_bypass, url.host);
  if (via_proxy) client->set_proxy(proxy->host, proxy->port);

  httplib::Request req;
  req.method = verb;
  req.path = url.path;
  for (const auto& [name, value] : headers) {
    if (base::ToLower(name) != "user-agent") req.headers.emplace(name, value);
  }
  req.headers.emplace("User-Agent", std::string(kUserAgent));
  if (with_body) req.body = body_;

  bool got_headers = false;
  bool out_of_memory = false;
  uint32_t body_error = 0;
  Clock::time_point last_activity = Clock::now();
  const Clock::time_point start = last_activity;

  auto on_headers = [&](const httplib::Response& r) {
    got_headers = true;
    last_activity = Clock::now();
    const auto location = r.headers.find("Location");
    TakeHeaders(url, hop, r.status, location != r.headers.end() ? location->second : std::string(),
                BuildRawHeaders(r), out);
  };
  req.response_handler = [&](const httplib::Response& r) {
    on_headers(r);
    return true;
  };
  req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
    last_activity = Clock::now();
    body_error = TakeBody(data, size, *out);
    return body_error == 0;
  };

  httplib::Response response;
  httplib::Error err = httplib::Error::Success;
  bool ok = false;
  try {
    ok = client->send(req, response, err);
  } catch (const std::exception&) {
    // The stack's own allocations failing; nothing else throws here.
    err = httplib::Error::Unknown;
    out_of_memory = true;
  }
  if (ok && !got_headers) on_headers(response);  // 204 and friends carry no body
  if (!got_headers) {
    if (err == httplib::Error::Read) {
      out->phase = Phase::kReceiveFailed;
      out->error = Elapsed(last_activity, timeouts_.receive) ? we::kTimeout : we::kConnectionError;
    } else {
      out->phase = Phase::kSendFailed;
      out->error = out_of_memory ? we::kNotEnoughMemory
                                 : MapSendError(err, via_proxy ? proxy->host : url.host, start,
                                                timeouts_.connect);
    }
    return;
  }
  out->phase = Phase::kReceived;
  if (!ok) {
    if (body_error != 0) {
      out->body_error = body_error;
    } else if (out_of_memory) {
      out->body_error = we::kNotEnoughMemory;
    } else if (err == httplib::Error::Read && Elapsed(last_activity, timeouts_.receive)) {
      out->body_error = we::kTimeout;
    } else {
      out->body_error = we::kConnectionError;
    }
  }
}

void WinHttpRequester::FallBackOnProxySettings(const CrackedUrl& url) {
  const ProxySettings settings = ReadEnvironmentProxySettings();
  if (!settings.auto_config_url.empty()) {
    // A configuration script is not evaluated on this platform; the
    // resolution fails and the next attempt goes out as before.
    Record(we::kAutoProxyServiceError);
    return;
  }
  const std::string& text = settings.ProxyFor(url.scheme);
  if (text.empty()) return;
  ProxyServer server;
  if (!ParseProxyServer(text, &server)) {
    Record(we::kInvalidParameter);
    return;
  }
  stack_->proxy = std::move(server);
  stack_->proxy_bypass = settings.bypass;
}

}  // namespace common
