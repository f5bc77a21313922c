/*
 * Turns on peer and host name checks for a curl handle and adds an optional CA file to the
 * certificates its TLS context already trusts.
 */
#include "common/http_tls.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace common {
namespace {

CURLcode AddExtraCaToContext(CURL*, void* ssl_ctx, void* user) {
  AddExtraCa(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)),
             *static_cast<const std::string*>(user));
  return CURLE_OK;
}

}  // namespace

void AddExtraCa(X509_STORE* store, const std::string& extra_ca_file) {
  // A file that fails to load is skipped, and the OpenSSL error queue is emptied so later TLS
  // calls don't report it.
  if (store && !extra_ca_file.empty() && !X509_STORE_load_file(store, extra_ca_file.c_str())) {
    ERR_clear_error();
  }
}

void ConfigureCurlTrust(CURL* curl, const std::string& extra_ca_file) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!extra_ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCaToContext);
    // curl keeps only this pointer, so the string must outlive the handle's transfers.
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&extra_ca_file));
  }
}

}  // namespace common
