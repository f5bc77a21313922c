// Certificate trust for both HTTP stacks, the downloader and the feedback
// request. Peers are always verified against the system's trusted roots; the
// TrustedCaFile setting adds one more PEM file (a local test server's own CA).
// A file that cannot be read adds nothing: the system roots still serve, and a
// server only that file would vouch for fails verification like any unknown
// issuer. It lives here rather than in common/http, whose interface names no
// libcurl type, because the downloader and the feedback request set up
// libcurl handles of their own.
#pragma once

#include <string>
#include <string_view>

typedef struct x509_store_st X509_STORE;
typedef void CURL;

namespace common {

// Adds the PEM certificates of extra_ca_file (a host path; empty for none)
// to a store that already trusts the system roots; false when the file
// could not be read (the store is left as it was).
bool AddExtraCa(X509_STORE* store, const std::string& extra_ca_file);

// Limits a libcurl handle to http and https (redirects included), switches
// on peer and host verification and, when
// extra_ca_file is not empty, adds it to each connection's store. The string
// must outlive the transfer. Returns libcurl's code (0 when all was set).
int ConfigureCurlTrust(CURL* curl, const std::string& extra_ca_file);

// For a handle that follows redirects: at most kMaxRedirects of them (the
// second transport stops at the same count), and a transfer that starts on
// https stays on https (a redirect to plain http would hand the rest of it
// to whoever sits on the way). Returns libcurl's code.
inline constexpr long kMaxRedirects = 10;
int LimitRedirects(CURL* curl, std::string_view url);

}  // namespace common
