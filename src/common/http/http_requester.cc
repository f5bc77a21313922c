#include "common/http/http_requester.h"

// The requester's rules, shared by both stacks: attempts, redirects, the
// body's buffer, sink and cap, headers, progress and the decoding.
#include <charconv>
#include <new>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "common/http/http_text.h"
#include "common/http/transfer_cancel.h"
#include "common/http/http_winhttp_errors.h"
#include "common/service_settings.h"
#include "common/tls_trust.h"

namespace common {

namespace we = winhttp_error;

namespace {

constexpr size_t kInitialBuffer = 10240;
constexpr size_t kMaxHostUnits = 259;   // host buffer of 260 wide characters
constexpr size_t kMaxPathUnits = 1299;  // path buffer of 1300 wide characters

// Length of UTF-8 text in UTF-16 units.
size_t Utf16Units(std::string_view s) {
  size_t n = 0;
  for (char ch : s) {
    const auto b = static_cast<uint8_t>(ch);
    // Continuation bytes (10xxxxxx) add nothing and other bytes count one, so the two bytes of "é"
    // give 1 and the four bytes of an emoji give 1 + 1 = 2.
    if ((b & 0xC0) != 0x80) ++n;
    if (b >= 0xF0) ++n;  // needs a surrogate pair
  }
  return n;
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void EraseHeader(std::vector<std::pair<std::string, std::string>>* headers, std::string_view name) {
  const std::string lower = base::ToLower(name);
  std::erase_if(*headers, [&](const auto& h) { return base::ToLower(h.first) == lower; });
}

// "Name: value" lines of the extra header block; false when a line has no
// name (the request then goes out without that line).
bool ParseHeaderBlock(std::string_view block, std::vector<std::pair<std::string, std::string>>* out) {
  bool ok = true;
  size_t i = 0;
  while (i < block.size()) {
    size_t end = block.find("\r\n", i);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(i, end - i);
    // Steps over the CRLF. After a last line without one this lands past the end, which also stops
    // the loop.
    i = end + 2;
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      ok = false;
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // One value per name: a repeated attempt must not double a header
    // (a doubled Content-Length would make the request invalid).
    std::string name(line.substr(0, colon));
    // The last line for a name wins, whatever its case: "A: 1" followed by "a: 2" leaves just "a:
    // 2".
    EraseHeader(out, name);
    out->emplace_back(std::move(name), std::string(value));
  }
  return ok;
}

// Where a Location header points, relative to the URL that answered.
bool ResolveLocation(const CrackedUrl& base, std::string_view location, CrackedUrl* out) {
  if (location.find("://") != std::string_view::npos) return CrackUrl(location, out);
  // CrackUrl strips the brackets of an IPv6 host, so they are put back before the port is joined
  // on.
  std::string authority = base.host.find(':') != std::string::npos ? "[" + base.host + "]" : base.host;
  authority += ":" + std::to_string(base.port);
  // Tested before the single slash, which it also begins with: "//cdn/x" names a new host and
  // takes over only the scheme.
  if (location.substr(0, 2) == "//") return CrackUrl(base.scheme + ":" + std::string(location), out);
  std::string path;
  if (!location.empty() && location.front() == '/') {
    path = std::string(location);
  } else {
    // The query is cut first, since it may hold slashes of its own. For "/a/b?r=/z" and the
    // location "c" this leaves "/a/b", then "/a/", and gives "/a/c".
    std::string dir = base.path.substr(0, base.path.find('?'));
    dir = dir.substr(0, dir.rfind('/') + 1);
    path = dir + std::string(location);
  }
  return CrackUrl(base.scheme + "://" + authority + path, out);
}

}  // namespace

// Cuts the URL into scheme, authority and tail, then checks each part. out is written only on
// success, so the caller's value survives a refused URL.
bool CrackUrl(std::string_view url, CrackedUrl* out) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  CrackedUrl u;
  u.scheme = base::ToLower(url.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return false;
  std::string_view rest = url.substr(sep + 3);
  const size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view tail = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:8443" the closing bracket is at index 4, so the host is "::1" and ":8443" remains
    // for the port.
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port_text = after.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
  }
  if (host.empty() || Utf16Units(host) > kMaxHostUnits) return false;
  u.host = std::string(host);
  u.port = u.scheme == "https" ? 443 : 80;
  if (!port_text.empty()) {
    int port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The number must use up the whole text: "80x" stops early and "70000" is out of range, so
    // both fail. A bare colon, as in "host:", skips this block and keeps the scheme's port.
    if (ec != std::errc() || p != port_text.data() + port_text.size() || port < 1 || port > 65535) return false;
    u.port = port;
  }
  const size_t hash = tail.find('#');
  if (hash != std::string_view::npos) tail = tail.substr(0, hash);
  u.path = std::string(tail);
  if (u.path.empty() || u.path.front() == '?') u.path.insert(0, "/");
  if (Utf16Units(u.path) > kMaxPathUnits) return false;
  *out = std::move(u);
  return true;
}

int32_t WinHttpRequester::StatusCode() const {
  // The text is also empty after a redirect chain that failed, since followed answers do not set
  // it.
  if (status_text_.empty()) return 404;
  int32_t value = 0;
  std::from_chars(status_text_.data(), status_text_.data() + status_text_.size(), value);
  return value;
}

bool WinHttpRequester::Exchange(std::string_view url, std::string_view verb, bool raw) {
  url_ = std::string(url);
  raw_headers_.clear();
  text_.clear();
  status_text_.clear();
  content_length_ = 0;
  used_ = 0;
  if (url.empty()) {
    Record(we::kPathNotFound);
    return false;
  }
  std::string method;
  if (verb == "get" || verb == "GET") {
    method = "GET";
  } else if (verb == "post" || verb == "POST") {
    method = "POST";
  } else {
    Record(we::kInvalidParameter);
    return false;
  }
  if (!stack_) {
    ca_file_ = TrustedCaFile();
    if (!OpenStack()) return false;
  }
  if (TransferCancelled()) {
    Record(we::kOperationCancelled);
    return false;
  }
  CrackedUrl target;
  if (!CrackUrl(url, &target)) return false;
  host_ = target.host;
  try {
    buffer_.assign(kInitialBuffer, '\0');
  } catch (const std::bad_alloc&) {
    Record(we::kNotEnoughMemory);
    return false;
  }

  for (int attempt = 0; attempt < 3; ++attempt) {
    Attempt a = RunAttempt(target, method);
    if (a.phase == Phase::kSendFailed) {
      Record(a.error);
      FallBackOnProxySettings(target);
      continue;
    }
    if (a.phase == Phase::kReceiveFailed) {
      Record(a.error);
      continue;
    }
    if (a.body_error != 0) Record(a.body_error);
    ReportProgress(used_);
    if (!raw) text_ = DecodeResponseText(response_bytes(), charset_);
    return true;
  }
  return false;
}

WinHttpRequester::Attempt WinHttpRequester::RunAttempt(const CrackedUrl& url, std::string_view verb) {
  HeaderList headers;
  if (!extra_headers_.empty() && !ParseHeaderBlock(extra_headers_, &headers)) {
    Record(we::kInvalidHeader);
  }
  CrackedUrl current = url;
  std::string method(verb);
  bool with_body = method == "POST";
  for (int hop = 0;; ++hop) {
    Attempt a;
    // The extra CA vouches only for the configured hosts, on every hop.
    const bool extra_ca = !ca_file_.empty() && ExtraCaTrustedForHost(current.host);
    SendOnce(current, method, headers, with_body, hop, extra_ca, &a);
    if (a.phase != Phase::kReceived || !a.follow) return a;
    if (a.redirect_error != 0) {
      a.phase = Phase::kReceiveFailed;
      a.error = a.redirect_error;
      return a;
    }
    const int status = a.status;
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      with_body = false;
      EraseHeader(&headers, "Content-Length");
      EraseHeader(&headers, "Content-Type");
    }
    current = a.next;
  }
}

void WinHttpRequester::TakeHeaders(const CrackedUrl& url, int hop, int status, std::string_view location,
                                   std::string raw_headers, Attempt* out) {
  out->status = status;
  if (IsRedirectStatus(status) && !location.empty()) {
    CrackedUrl next;
    if (!ResolveLocation(url, location, &next)) {
      out->follow = true;
      out->redirect_error = we::kRedirectFailed;
    } else if (!(url.scheme == "https" && next.scheme == "http")) {
      // A downgrade from https to http is not followed: the 3xx answer
      // itself is the result.
      out->follow = true;
      out->next = std::move(next);
      if (hop >= kMaxRedirects) out->redirect_error = we::kRedirectFailed;
    }
  }
  if (!out->follow) {
    raw_headers_ = std::move(raw_headers);
    status_text_ = std::to_string(status);
    ParseHeaders();
  }
}

uint32_t WinHttpRequester::TakeBody(const char* data, size_t size, const Attempt& attempt) {
  if (TransferCancelled()) return we::kOperationCancelled;
  if (attempt.follow) return 0;  // a redirect's own body is not kept
  ReportProgress(used_);
  if (sink_) return Deliver(data, size);
  return Append(data, size) ? 0 : we::kNotEnoughMemory;
}

bool WinHttpRequester::Append(const char* data, size_t size) {
  if (size > max_bytes_ - used_) return false;
  try {
    if (used_ + size > buffer_.size()) {
      size_t capacity = buffer_.empty() ? kInitialBuffer : buffer_.size();
      while (capacity < used_ + size) capacity *= 2;
      buffer_.resize(capacity, '\0');
    }
  } catch (const std::exception&) {
    return false;
  }
  buffer_.replace(used_, size, data, size);
  used_ += size;
  return true;
}

uint32_t WinHttpRequester::Deliver(const char* data, size_t size) {
  if (size > max_bytes_ - used_) return we::kNotEnoughMemory;
  if (const uint32_t error = sink_(std::string_view(data, size)); error != 0) return error;
  used_ += size;
  return 0;
}

void WinHttpRequester::ParseHeaders() {
  // The search runs on the lower-case copy but values are cut from the original, so positions must
  // agree between the two.
  const std::string lower = base::ToLower(raw_headers_);
  auto is_charset_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  static constexpr std::string_view kCharset = "charset=";
  size_t pos = lower.find(kCharset);
  if (pos != std::string::npos) {
    size_t begin = pos + kCharset.size();
    size_t end = begin;
    while (end < raw_headers_.size() && is_charset_char(raw_headers_[end])) ++end;
    charset_ = raw_headers_.substr(begin, end - begin);
  }
  static constexpr std::string_view kLength = "content-length: ";
  pos = lower.find(kLength);
  if (pos != std::string::npos) {
    uint64_t value = 0;
    const char* begin = raw_headers_.data() + pos + kLength.size();
    const char* end = raw_headers_.data() + raw_headers_.size();
    std::from_chars(begin, end, value);
    content_length_ = value;
  }
}

void WinHttpRequester::ReportProgress(uint64_t received) const {
  // Without a length there is no percentage, and the test also avoids a division by zero. 75000 of
  // 300000 bytes give 25.
  if (!progress_ || content_length_ == 0) return;
  progress_(static_cast<double>(received) * 100.0 / static_cast<double>(content_length_));
}

}  // namespace common
