#include "devar/curl_tls.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace devar {
namespace {

// Adds the CA file's certificates to the store of each new TLS context, after
// libcurl has loaded the system's.
CURLcode AddExtraCa(CURL*, void* ssl_ctx, void* path) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, static_cast<const char*>(path)) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

CURLcode ApplyTlsVerification(CURL* curl, const DownloadOptions& options) {
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc == CURLE_OK && !options.ca_file.empty()) {
    rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<char*>(options.ca_file.c_str()));
  }
  return rc;
}

}  // namespace devar
