/*
 * Sets certificate checks, the extra CA and redirect limits on libcurl handles. ConfigureCurlTrust
 * only registers a callback, which loads the CA file through AddExtraCa once libcurl has an SSL
 * context. Both setup functions write the redirect protocols and the later call wins, so
 * LimitRedirects must come second to keep its https-only rule.
 */
#include "common/tls_trust.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/ascii.h"

namespace common {
namespace {

CURLcode AddExtraCaToContext(CURL*, void* ssl_ctx, void* user) {
  // The load result is dropped because any code but CURLE_OK would make libcurl give up the
  // connection.
  AddExtraCa(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)), *static_cast<const std::string*>(user));
  return CURLE_OK;
}

}  // namespace

bool AddExtraCa(X509_STORE* store, const std::string& extra_ca_file) {
  if (!store || extra_ca_file.empty()) return extra_ca_file.empty();
  if (X509_STORE_load_file(store, extra_ca_file.c_str()) == 1) return true;
  // OpenSSL's error queue belongs to the thread, and a leftover entry could be taken for a failure
  // of a later TLS call.
  ERR_clear_error();
  return false;
}

int ConfigureCurlTrust(CURL* curl, const std::string& extra_ca_file) {
  // URLs come from the services and their caches: only http and https are
  // followed, never file:, ftp: or the other schemes libcurl knows, also
  // not through a redirect.
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc == CURLE_OK && !extra_ca_file.empty()) {
    rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCaToContext);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&extra_ca_file));
  }
  return rc;
}

int LimitRedirects(CURL* curl, std::string_view url) {
  const bool https = url.size() >= 8 && base::ToLower(url.substr(0, 8)) == "https://";
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  return rc;
}

}  // namespace common
