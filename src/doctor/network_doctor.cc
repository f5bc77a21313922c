#include "doctor/network_doctor.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

#include "base/ascii.h"
#include "base/hex.h"
#include "common/http/http_proxy.h"
#include "common/tls_trust.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace doctor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A clock further off than this from the server's is the user's to fix.
constexpr int64_t kClockSkewSeconds = 3600;

struct Probe {
  CURLcode code = CURLE_OK;
  long status = 0;
  long connect_status = 0;  // the proxy's answer to CONNECT
  long verify = X509_V_OK;
  std::string ip;
  std::string date;
  std::string content_type;
  std::string body;  // the first bytes
  std::string error;  // libcurl's own text
};

size_t OnHeader(char* data, size_t size, size_t count, void* out) {
  Probe* probe = static_cast<Probe*>(out);
  const std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    const std::string name = base::ToLower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    if (name == "date") probe->date = value;
    if (name == "content-type") probe->content_type = value;
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* out) {
  std::string& body = static_cast<Probe*>(out)->body;
  body.append(data, std::min<size_t>(size * count, 4096 - std::min<size_t>(body.size(), 4096)));
  return size * count;
}

// One GET of the first bytes of url. With verify off it serves only to read
// the server's Date for the clock check; nothing it brings is used.
Probe Request(const Checkup& checkup, bool verify, int64_t budget_ms) {
  Probe probe;
  CURL* curl = curl_easy_init();
  if (!curl) {
    probe.code = CURLE_FAILED_INIT;
    return probe;
  }
  const long limit = static_cast<long>(std::max<int64_t>(budget_ms, 1));
  curl_easy_setopt(curl, CURLOPT_URL, checkup.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limit);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limit);
  curl_easy_setopt(curl, CURLOPT_RANGE, "0-4095");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &probe);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &probe);
  if (!checkup.proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, checkup.proxy.c_str());
  common::ConfigureCurlTrust(curl, checkup.ca_file);
  if (!verify) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  probe.code = curl_easy_perform(curl);
  probe.error = error;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &probe.status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &probe.connect_status);
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &probe.verify);
  char* ip = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) probe.ip = ip;
  curl_easy_cleanup(curl);
  return probe;
}

// The proxy a transfer of this URL takes: the given one, else the
// environment's unless the host bypasses it.
std::string ProxyInEffect(const Checkup& checkup, const std::string& scheme, const std::string& host) {
  if (!checkup.proxy.empty()) return checkup.proxy;
  const common::ProxySettings settings = common::ReadEnvironmentProxySettings();
  const std::string& proxy = settings.ProxyFor(scheme);
  return proxy.empty() || common::ProxyBypassed(settings.bypass, host) ? std::string() : proxy;
}

// The nearest folder that exists, for the space query.
fs::path ExistingFolder(fs::path folder) {
  std::error_code ec;
  while (!folder.empty() && !fs::is_directory(folder, ec) && folder != folder.parent_path()) {
    folder = folder.parent_path();
  }
  return folder;
}

// Free space and a write test where the package goes; empty when both pass.
std::string CheckFolder(const Checkup& checkup, std::string* facts) {
  const fs::path folder = platform::HostPathFromText(checkup.folder);
  const fs::path existing = ExistingFolder(folder);
  std::error_code ec;
  const fs::space_info space = fs::space(existing, ec);
  if (!ec) {
    *facts += " free=" + std::to_string(space.available);
    if (static_cast<int64_t>(space.available) < checkup.needed_bytes) return "disk_full";
  }
  fs::create_directories(folder, ec);
  // The test file is a new one of a name nobody can foresee, made only
  // where nothing is: others may make files in a download folder an
  // ordinary user's run takes (a shared one such as /tmp), and what they
  // put at a fixed name, a link above all, must never be written through.
  std::random_device random;
  long error = platform::kErrorFileExists;
  for (int attempt = 0; attempt < 8 && error == platform::kErrorFileExists; ++attempt) {
    const uint32_t tag[2] = {random(), random()};
    const fs::path probe =
        folder / (".velnora-doctor-write-test-" + base::HexLower(tag, sizeof tag));
    error = platform::CreateNewSizedFile(probe, 64 << 10);
    if (error == platform::kErrorSuccess) fs::remove(probe, ec);
  }
  if (error == platform::kErrorSuccess) return {};
  *facts += " write_error=" + std::to_string(error);
  return error == platform::kErrorDiskFull ? "disk_full" : "disk_denied";
}

bool LooksLikeAPage(const Probe& probe) {
  const std::string type = base::ToLower(probe.content_type);
  std::string start = probe.body.substr(0, 64);
  start.erase(0, start.find_first_not_of(" \t\r\n"));
  return type.rfind("text/html", 0) == 0 || base::ToLower(start).rfind("<!doctype html", 0) == 0 ||
         base::ToLower(start).rfind("<html", 0) == 0;
}

}  // namespace

Verdict Diagnose(const Checkup& checkup) {
  const auto start = Clock::now();
  auto left_ms = [&] {
    return checkup.budget_ms -
           std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  Verdict verdict;
  auto found = [&](std::string code) {
    verdict.code = std::move(code);
    verdict.advice = AdviceFor(verdict.code);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    verdict.facts += " took_ms=" + std::to_string(ms);
    verdict.facts.erase(0, verdict.facts.find_first_not_of(' '));
    return verdict;
  };

  if (!checkup.folder.empty()) {
    std::string code = CheckFolder(checkup, &verdict.facts);
    if (!code.empty()) return found(std::move(code));
  }

  CURLU* parsed = curl_url();
  char* scheme = nullptr;
  char* host = nullptr;
  const bool url_ok = parsed && curl_url_set(parsed, CURLUPART_URL, checkup.url.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  const std::string scheme_text = url_ok ? scheme : "", host_text = url_ok ? host : "";
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  const std::string proxy = ProxyInEffect(checkup, scheme_text, host_text);
  verdict.facts += " host=" + host_text + " proxy=" + (proxy.empty() ? "none" : proxy);

  Checkup effective = checkup;
  effective.proxy = proxy;
  const Probe probe = Request(effective, true, left_ms());
  verdict.facts += " curl=" + std::to_string(probe.code) + "(" + curl_easy_strerror(probe.code) + ")" +
                   " http=" + std::to_string(probe.status) + " ip=" + (probe.ip.empty() ? "-" : probe.ip);
  if (probe.connect_status != 0) verdict.facts += " proxy_answer=" + std::to_string(probe.connect_status);

  const bool proxied = !proxy.empty();
  if (probe.connect_status == 407 || probe.status == 407) return found("proxy_auth");
  switch (probe.code) {
    case CURLE_OK:
    case CURLE_HTTP_RETURNED_ERROR:
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return found("proxy");
    case CURLE_COULDNT_RESOLVE_HOST:
      return found("dns");
    case CURLE_COULDNT_CONNECT:
      return found(proxied ? "proxy" : "refused");
    case CURLE_OPERATION_TIMEDOUT:
      return found("timeout");
    case CURLE_PEER_FAILED_VERIFICATION: {
      verdict.facts += " tls_verify=" + std::to_string(probe.verify) + "(" +
                       X509_verify_cert_error_string(probe.verify) + ")";
      // libcurl checks the name itself after a handshake OpenSSL accepted,
      // and says so only in its text.
      const bool name = probe.verify == X509_V_ERR_HOSTNAME_MISMATCH ||
                        probe.error.find("subject name") != std::string::npos ||
                        probe.error.find("does not match target host") != std::string::npos;
      if (name) {
        return found(proxied ? "intercepted" : "tls_name");
      }
      if (probe.verify == X509_V_ERR_CERT_HAS_EXPIRED || probe.verify == X509_V_ERR_CERT_NOT_YET_VALID) {
        // Out of date by this machine's clock: whose clock is wrong?
        const Probe unverified = Request(effective, false, left_ms());
        const time_t server = unverified.date.empty() ? -1 : curl_getdate(unverified.date.c_str(), nullptr);
        if (server > 0) {
          const int64_t skew = static_cast<int64_t>(server) - static_cast<int64_t>(std::time(nullptr));
          verdict.facts += " clock_skew_s=" + std::to_string(skew);
          if (std::llabs(skew) > kClockSkewSeconds) return found("clock");
        }
        return found("tls_expired");
      }
      // An unknown issuer behind a proxy is the proxy's own certificate.
      return found(proxied ? "intercepted" : "tls_untrusted");
    }
    default:
      if (probe.connect_status >= 300) return found("proxy");
      return found(probe.status > 0 ? "http_" + std::to_string(probe.status) : "timeout");
  }
  if (probe.connect_status >= 300) return found("proxy");
  // The server is reachable; the failed request's own answer tells more
  // than the probe's.
  if (checkup.answered_status >= 400) {
    verdict.facts += " answered=" + std::to_string(checkup.answered_status);
    return found("http_" + std::to_string(checkup.answered_status));
  }
  if (probe.status >= 400) return found("http_" + std::to_string(probe.status));
  // The server answers; a package that still failed its digest, or a page
  // where a package should be, was replaced on the way.
  if (LooksLikeAPage(probe) || (checkup.received_bytes >= 0 && proxied)) {
    if (checkup.received_bytes >= 0) verdict.facts += " received=" + std::to_string(checkup.received_bytes);
    verdict.facts += " content_type=" + (probe.content_type.empty() ? std::string("-") : probe.content_type);
    return found("intercepted");
  }
  return found("none");
}

}  // namespace doctor
