// WinHttpRequester: the exchange object behind WinHttpPost and
// WinHttpDownload, on a stack that shares nothing with libcurl: WinHTTP in
// the Windows build (http_requester_win.cc), cpp-httplib over OpenSSL here
// (http_requester_httplib.cc). The rules are kept in http_requester.cc for
// both: up to three attempts on one request, the fall back on the user's proxy
// settings after a failed send, a last error that is never reset (an early
// failure stays visible even when a later attempt succeeds), status 404
// when no status line arrived, the charset and Content-Length read from the
// raw response headers, a growing read buffer (or a sink that takes the
// body as it arrives) with progress reports, and
// redirects followed as WinHTTP does (at most 10, never from https to
// http). Error numbers: see http_winhttp_errors.h. One requester serves one
// caller on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http/http_response.h"

namespace common {

// A URL split the way WinHttpCrackUrl does (host up to 259 and path with
// its query up to 1299 UTF-16 units); false for anything but http/https.
struct CrackedUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // without brackets
  int port = 0;
  std::string path;    // starts with "/", keeps the query, no fragment
};
bool CrackUrl(std::string_view url, CrackedUrl* out);

class WinHttpRequester {
 public:
  using Progress = std::function<void(double percent)>;

  explicit WinHttpRequester(Progress progress = {});
  ~WinHttpRequester();
  WinHttpRequester(const WinHttpRequester&) = delete;
  WinHttpRequester& operator=(const WinHttpRequester&) = delete;

  void SetTimeouts(const DownloadTimeouts& timeouts) { timeouts_ = timeouts; }
  // The most the body may hold; a longer one ends the exchange with
  // kNotEnoughMemory. Unlimited by default.
  void SetMaxBytes(size_t max_bytes) { max_bytes_ = max_bytes; }
  // Hands the body to sink as it arrives instead of keeping it (a download
  // goes to its file, never whole into memory); response_bytes() then stays
  // empty. A sink returns 0, or the Windows error that ends the exchange.
  using BodySink = std::function<uint32_t(std::string_view bytes)>;
  void SetBodySink(BodySink sink) { sink_ = std::move(sink); }
  // Request body (POST); none for GET.
  void SetBody(std::string body) { body_ = std::move(body); }
  // Extra request headers, "Name: value" lines separated by CRLF.
  void SetExtraHeaders(std::string block) { extra_headers_ = std::move(block); }

  // Runs one exchange with the verb ("GET"/"POST", or "get"/"post"). raw
  // keeps the body as bytes; otherwise it is also decoded into text.
  // Returns true when a response was received (its body may still be cut
  // short; last_error() tells).
  bool Exchange(std::string_view url, std::string_view verb, bool raw);

  // The status code text as a number, 404 when no status line came.
  int32_t StatusCode() const;
  uint32_t last_error() const { return last_error_; }
  std::string_view response_bytes() const { return std::string_view(buffer_).substr(0, used_); }
  const std::string& response_text() const { return text_; }
  const std::string& raw_headers() const { return raw_headers_; }
  const std::string& charset() const { return charset_; }
  uint64_t content_length() const { return content_length_; }
  const std::string& host() const { return host_; }

 private:
  enum class Phase { kSendFailed, kReceiveFailed, kReceived };
  // What one request on one connection came to.
  struct Attempt {
    Phase phase = Phase::kSendFailed;
    uint32_t error = 0;       // why the send or the receive failed
    uint32_t body_error = 0;  // a failure while the body was read
    bool follow = false;      // the answer is a redirect to follow
    uint32_t redirect_error = 0;
    CrackedUrl next;
    int status = 0;
  };
  // The stack's own state: its session, the proxy taken after a failed
  // send. Defined by the stack's file.
  struct Stack;
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  void Record(uint32_t error) { last_error_ = error; }
  Attempt RunAttempt(const CrackedUrl& url, std::string_view verb);

  // The stack's part. Sets the stack up once per requester; false (the
  // error recorded) ends the exchange.
  bool OpenStack();
  // One request on one connection; hop counts the redirects so far.
  // extra_ca: the extra CA vouches for this host.
  void SendOnce(const CrackedUrl& url, const std::string& verb, const HeaderList& headers,
                bool with_body, int hop, bool extra_ca, Attempt* out);
  // Step after a failed send: the user's proxy settings.
  void FallBackOnProxySettings(const CrackedUrl& url);

  // Shared by the stacks. The status line and headers of an answer to url:
  // a redirect to follow (its own body is not kept), or the answer of the
  // exchange, whose headers are then read.
  void TakeHeaders(const CrackedUrl& url, int hop, int status, std::string_view location,
                   std::string raw_headers, Attempt* out);
  // A piece of the body: 0, or the error that ends the exchange (cancelled,
  // past the cap or out of memory, the sink's error).
  uint32_t TakeBody(const char* data, size_t size, const Attempt& attempt);
  bool Append(const char* data, size_t size);
  // Passes a piece of the body to the sink; 0 or the error that ends it.
  uint32_t Deliver(const char* data, size_t size);
  void ParseHeaders();
  void ReportProgress(uint64_t received) const;

  // The user agent every request carries.
  static constexpr std::string_view kUserAgent = "velnora_install";

  std::unique_ptr<Stack> stack_;  // set up on first use
  std::string url_;
  std::string host_;
  std::string raw_headers_;
  std::string text_;
  std::string charset_ = "utf-8";
  std::string buffer_;  // zero-filled, doubled until the data fits
  size_t used_ = 0;
  size_t max_bytes_ = SIZE_MAX;
  Progress progress_;
  BodySink sink_;
  uint64_t content_length_ = 0;
  std::string body_;
  std::string extra_headers_;
  uint32_t last_error_ = 0;
  std::string status_text_;
  DownloadTimeouts timeouts_{0, 60000, 30000, 30000};
  std::string ca_file_;  // extra trusted CA, host path
};

}  // namespace common
