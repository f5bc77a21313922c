// The requester's stack in the Windows build: WinHTTP, synchronous, one
// request handle per hop (redirects are followed by the requester's own
// rules, never by WinHTTP), the user's proxy settings after a failed send.
// Certificates are verified by WinHTTP against the system's roots. Where
// the extra CA vouches for a host, WinHTTP is told to let an unknown root
// pass and the server's certificate is then checked here before any body
// goes out: its chain, built with the extra CA at hand, must end at exactly
// that CA (or at a root the system trusts) and name the host.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/http/http_requester.h"
#include "common/http/http_winhttp_errors.h"
#include "platform/wide_text_win.h"

namespace common {

namespace we = winhttp_error;

namespace {

struct InternetCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct CertificateFree {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};

// Text that WinHTTP's proxy calls allocated; released with GlobalFree.
class GlobalText {
 public:
  explicit GlobalText(LPWSTR text) : text_(text) {}
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (text_) GlobalFree(text_);
  }
  // At most limit characters, as the settings' fixed buffers hold.
  std::wstring Take(size_t limit) const { return text_ ? std::wstring(text_).substr(0, limit) : std::wstring(); }

 private:
  LPWSTR text_;
};

// The proxy settings' buffers hold 260 wide characters with the NUL.
constexpr size_t kMaxProxyText = 259;

// WinHTTP's time limits: 0 or less is none (-1).
int Limit(int32_t ms) { return ms > 0 ? ms : -1; }

// The certificates of a PEM file in a memory store; empty when the file
// cannot be read or holds none.
Store LoadPemCertificates(const std::string& file) {
  Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store || file.empty()) return store;
  std::ifstream in(platform::PathFromUtf8(file), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    const size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string block = text.substr(at, end + kEnd.size() - at);
    at = end + kEnd.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr))
      continue;
    CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                     nullptr);
  }
  return store;
}

bool HasCertificates(HCERTSTORE store) {
  const CERT_CONTEXT* any = CertEnumCertificatesInStore(store, nullptr);
  if (!any) return false;
  CertFreeCertificateContext(any);
  return true;
}

// The server certificate of a request whose handshake is done: its chain,
// with the certificates the server sent and those of extra at hand, ends at
// a root the system trusts, or at exactly one of extra's certificates with
// no other fault; and it names host.
bool ChainEndsAtTrustedRoot(HINTERNET request, HCERTSTORE extra, const std::string& host) {
  const CERT_CONTEXT* raw_cert = nullptr;
  DWORD size = sizeof(raw_cert);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw_cert, &size) || !raw_cert) return false;
  const std::unique_ptr<const CERT_CONTEXT, CertificateFree> cert(raw_cert);

  Store at_hand(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!at_hand || !CertAddStoreToCollection(at_hand.get(), extra, 0, 0)) return false;
  if (cert->hCertStore) CertAddStoreToCollection(at_hand.get(), cert->hCertStore, 0, 0);

  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  const CERT_CHAIN_CONTEXT* raw_chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, at_hand.get(), &para, 0, nullptr, &raw_chain) ||
      !raw_chain)
    return false;
  const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(raw_chain);
  if (chain->cChain < 1 || chain->rgpChain[0]->cElement < 1) return false;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  const DWORD faults = chain->TrustStatus.dwErrorStatus;
  bool at_extra_root = false;
  if (faults != CERT_TRUST_NO_ERROR) {
    if ((faults & ~DWORD{CERT_TRUST_IS_UNTRUSTED_ROOT}) != 0) return false;
    const CERT_CONTEXT* found = CertFindCertificateInStore(extra, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
    if (!found) return false;
    CertFreeCertificateContext(found);
    at_extra_root = true;
  }

  std::wstring name = platform::Widen(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.dwFlags = at_extra_root ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status) &&
         status.dwError == 0;
}

// A response header as text; empty when the answer has none.
std::string QueryHeader(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return platform::Narrow(text);
}

}  // namespace

struct WinHttpRequester::Stack {
  // The session of the requests: at first with the default proxy settings,
  // after a failed send with the user's (a proxy named on each request
  // handle is not taken everywhere, e.g. under wine; a session's is).
  InternetHandle session;
  Store extra_ca;  // the extra CA's certificates; none when unset or unreadable

  // A session through proxy (access type and texts as WinHTTP names them)
  // in place of the current one; false (nothing changed) when it cannot be
  // opened.
  bool UseProxy(DWORD access, const std::wstring& proxy, const std::wstring& bypass) {
    const std::wstring agent = platform::Widen(kUserAgent);
    InternetHandle next(WinHttpOpen(agent.c_str(), access,
                                    proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                                    bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0));
    if (!next) return false;
    session = std::move(next);
    return true;
  }
};

WinHttpRequester::WinHttpRequester(Progress progress) : progress_(std::move(progress)) {}
WinHttpRequester::~WinHttpRequester() = default;

bool WinHttpRequester::OpenStack() {
  const std::wstring agent = platform::Widen(kUserAgent);
  InternetHandle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    Record(GetLastError());
    return false;
  }
  auto stack = std::make_unique<Stack>();
  stack->session = std::move(session);
  stack->extra_ca = LoadPemCertificates(ca_file_);
  if (!stack->extra_ca) {
    Record(GetLastError());
    return false;
  }
  stack_ = std::move(stack);
  return true;
}

void WinHttpRequester::SendOnce(const CrackedUrl& url, const std::string& verb, const HeaderList& headers,
                                bool with_body, int hop, bool extra_ca, Attempt* out) {
  auto fail = [out](Phase phase, uint32_t error) {
    out->phase = phase;
    out->error = error;
  };
  WinHttpSetTimeouts(stack_->session.get(), Limit(timeouts_.resolve), Limit(timeouts_.connect),
                     Limit(timeouts_.send), Limit(timeouts_.receive));
  const std::wstring host = platform::Widen(url.host);
  InternetHandle connection(WinHttpConnect(stack_->session.get(), host.c_str(), static_cast<INTERNET_PORT>(url.port), 0));
  if (!connection) return fail(Phase::kSendFailed, GetLastError());
  const bool https = url.scheme == "https";
  const std::wstring method = platform::Widen(verb);
  const std::wstring path = platform::Widen(url.path);
  InternetHandle request(WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail(Phase::kSendFailed, GetLastError());

  // Redirects are the requester's to follow; a fresh connection per
  // request, so no handshake made under other trust is ever reused.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_COOKIES;
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features)) ||
      !WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never)))
    return fail(Phase::kSendFailed, GetLastError());
  const bool check_here = https && extra_ca && HasCertificates(stack_->extra_ca.get());
  if (check_here) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags)))
      return fail(Phase::kSendFailed, GetLastError());
  }

  std::wstring block;
  for (const auto& [name, value] : headers) {
    if (_stricmp(name.c_str(), "user-agent") == 0) continue;  // the session's own
    block += platform::Widen(name + ": " + value + "\r\n");
  }
  if (!block.empty() &&
      !WinHttpAddRequestHeaders(request.get(), block.c_str(), static_cast<DWORD>(-1),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON))
    Record(GetLastError());  // the request goes out without them

  const DWORD length = with_body ? static_cast<DWORD>(body_.size()) : 0;
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, length, 0))
    return fail(Phase::kSendFailed, GetLastError());
  // The handshake is done and only the request line and headers went out.
  if (check_here && !ChainEndsAtTrustedRoot(request.get(), stack_->extra_ca.get(), url.host))
    return fail(Phase::kSendFailed, we::kSecureFailure);
  if (length > 0) {
    DWORD written = 0;
    if (!WinHttpWriteData(request.get(), body_.data(), length, &written)) Record(GetLastError());
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail(Phase::kReceiveFailed, GetLastError());

  DWORD status = 0;
  DWORD size = sizeof(status);
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  TakeHeaders(url, hop, static_cast<int>(status), QueryHeader(request.get(), WINHTTP_QUERY_LOCATION),
              QueryHeader(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF), out);
  out->phase = Phase::kReceived;
  if (out->follow) return;  // a redirect's own body is not read

  std::vector<char> piece;
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &available)) {
      out->body_error = GetLastError();
      return;
    }
    if (available == 0) break;
    piece.resize(std::min<DWORD>(available, 1u << 20));
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), piece.data(), static_cast<DWORD>(piece.size()), &read)) {
      out->body_error = GetLastError();
      return;
    }
    if (read == 0) break;
    if (const uint32_t error = TakeBody(piece.data(), read, *out); error != 0) {
      out->body_error = error;
      return;
    }
  }
  // A body that ended before its announced length was cut short.
  if (content_length_ > 0 && used_ < content_length_) out->body_error = we::kConnectionError;
}

void WinHttpRequester::FallBackOnProxySettings(const CrackedUrl&) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) {
    Record(GetLastError());
    return;
  }
  const GlobalText script(settings.lpszAutoConfigUrl);
  const GlobalText proxy(settings.lpszProxy);
  const GlobalText bypass(settings.lpszProxyBypass);
  if (settings.lpszAutoConfigUrl && *settings.lpszAutoConfigUrl) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP;
    options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring url = platform::Widen(url_);
    if (!WinHttpGetProxyForUrl(stack_->session.get(), url.c_str(), &options, &info)) {
      Record(GetLastError());
      return;
    }
    const GlobalText resolved(info.lpszProxy);
    const GlobalText resolved_bypass(info.lpszProxyBypass);
    if (!stack_->UseProxy(info.dwAccessType, resolved.Take(SIZE_MAX), resolved_bypass.Take(SIZE_MAX)))
      Record(GetLastError());
    return;
  }
  if (settings.lpszProxy && *settings.lpszProxy) {
    if (!stack_->UseProxy(WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.Take(kMaxProxyText), bypass.Take(kMaxProxyText)))
      Record(GetLastError());
  }
}

}  // namespace common
