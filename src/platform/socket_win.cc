// Windows Sockets behind the same interface as the BSD backend; the error
// numbers are Winsock's own. Sockets live in fd_ (kernel handles carry 32
// significant bits).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/socket.h"

namespace platform {
namespace {

// Goes through unsigned so that widening to a 64-bit SOCKET fills the upper half with zeros
// instead of copies of the sign bit.
SOCKET S(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

// Winsock must be started before its other calls. The static initializer runs once even with
// several threads, and its outcome, failure included, holds for the rest of the process.
bool Started() {
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

// A failed call must not be reported as 0, which means success here, so a missing error number
// becomes the general socket error.
long LastError() {
  const int e = WSAGetLastError();
  return e == 0 ? kWsaSocketError : e;
}

// Winsock takes this option as a DWORD of milliseconds, not as a timeval; 0 waits without limit.
bool SetReceiveLimit(SOCKET s, uint32_t timeout_ms) {
  const DWORD ms = timeout_ms;
  return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

// FIONBIO takes the opposite sense: a non-zero argument makes the socket non-blocking.
bool SetBlocking(SOCKET s, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &nonblocking) == 0;
}

// Slices of a wait, so that Abort from another thread ends it soon.
constexpr int kWaitSliceMs = 50;

}  // namespace

TcpStream::~TcpStream() { Close(); }

bool TcpStream::aborted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return aborted_;
}

bool TcpStream::open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fd_ >= 0;
}

// Walks the resolved addresses until one connects, with a time limit for each. Close does not
// clear aborted_, so a stream that was aborted earlier gets kWsaInterrupted here.
long TcpStream::Connect(std::string_view host, uint16_t port, const Options& options) {
  Close();
  // Comes before getaddrinfo, which itself needs a started Winsock.
  if (!Started()) return kWsaSocketError;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const std::string host_text(host);
  if (getaddrinfo(host_text.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) {
    return kWsaHostNotFound;
  }
  long result = kWsaHostNotFound;
  // The error of the last address tried is the one returned.
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    // WSA_FLAG_NO_HANDLE_INHERIT: started programs get no copy.
    const SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      result = LastError();
      continue;
    }
    // Buffer sizes go in before connect because the window scale is fixed during the handshake.
    if (options.buffer_size > 0) {
      setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&options.buffer_size),
                 sizeof options.buffer_size);
      setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&options.buffer_size),
                 sizeof options.buffer_size);
    }
    SetReceiveLimit(s, options.receive_timeout_ms);
    {
      // Checking aborted_ and publishing fd_ under one lock leaves no gap: Abort either ran before
      // and is noticed here, or runs after and finds the socket.
      std::lock_guard<std::mutex> lock(mu_);
      if (aborted_) {
        closesocket(s);
        result = kWsaInterrupted;
        break;
      }
      fd_ = static_cast<int>(s);
    }
    // Lets the loop below apply connect_timeout_ms; a blocking connect would wait as long as the
    // system likes.
    SetBlocking(s, false);
    long err = ::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
    // Winsock reports a connect in progress as WSAEWOULDBLOCK, where BSD sockets say EINPROGRESS.
    // Other errors skip the wait.
    if (err == WSAEWOULDBLOCK) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.connect_timeout_ms);
      // Remains the result if the deadline passes with no event.
      err = kWsaTimedOut;
      while (!aborted()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        WSAPOLLFD p{s, POLLOUT, 0};
        // At most one slice per wait, so an Abort is noticed within about 50 ms.
        const int n = WSAPoll(&p, 1, static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
        if (n < 0) {
          err = LastError();
          break;
        }
        if (n > 0) {
          // Ready also after a failed attempt: SO_ERROR tells which.
          int so = 0;
          int len = sizeof so;
          // An SO_ERROR of 0 means connected. Other values are already Winsock numbers and need no
          // translation.
          err = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so), &len) == 0 ? so : LastError();
          break;
        }
      }
      // Takes precedence over whatever the wait found, a finished connection included.
      if (aborted()) err = kWsaInterrupted;
    }
    // The send and receive calls of this class expect blocking mode.
    SetBlocking(s, true);
    if (err == 0) {
      freeaddrinfo(list);
      return 0;
    }
    result = err;
    // Closes the failed socket and resets fd_ before the next address publishes its own.
    Close();
    if (result == kWsaInterrupted) break;
  }
  freeaddrinfo(list);
  return result;
}

long TcpStream::SendAll(std::string_view data) {
  // A copy is taken so that the lock is free during send; Abort could not get in otherwise.
  const int fd = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    return fd_;
  }();
  if (fd < 0) return kWsaNotConnected;
  size_t sent = 0;
  while (sent < data.size()) {
    // The length parameter is an int, so big buffers go out in pieces of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5 when the calls take their pieces whole.
    const int chunk = static_cast<int>(std::min<size_t>(data.size() - sent, 1u << 30));
    const int n = ::send(S(fd), data.data() + sent, chunk, 0);
    // After an Abort the send fails because of the shutdown; the caller is told of the
    // interruption instead of that error.
    if (n == SOCKET_ERROR) return aborted() ? kWsaInterrupted : LastError();
    sent += static_cast<size_t>(n);
  }
  return aborted() ? kWsaInterrupted : 0;
}

long TcpStream::ShutdownSend() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return kWsaNotConnected;
  return ::shutdown(S(fd_), SD_SEND) == 0 ? 0 : LastError();
}

long TcpStream::Receive(char* buffer, size_t size, size_t* received) {
  *received = 0;
  const int fd = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    return fd_;
  }();
  if (fd < 0) return kWsaNotConnected;
  // A blocking recv is not woken by a shutdown from another thread (wine
  // keeps waiting), so the wait for data is sliced up to the receive limit
  // and ends as soon as Abort came.
  DWORD limit_ms = 0;
  int len = sizeof limit_ms;
  if (getsockopt(S(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&limit_ms), &len) != 0) limit_ms = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  short events = 0;
  for (;;) {
    if (aborted()) return kWsaInterrupted;
    WSAPOLLFD p{S(fd), POLLRDNORM, 0};
    const int ready = WSAPoll(&p, 1, kWaitSliceMs);
    if (ready < 0) return LastError();
    if (ready > 0) {
      events = p.revents;
      break;
    }
    if (limit_ms > 0 && std::chrono::steady_clock::now() >= end) return kWsaTimedOut;
  }
  const int n = ::recv(S(fd), buffer, static_cast<int>(std::min<size_t>(size, 1u << 30)), 0);
  // After Abort the socket reads as closed; that is no answer from the peer.
  if (aborted()) return kWsaInterrupted;
  if (n == SOCKET_ERROR) return LastError();
  // A connection the peer reset is no orderly end, even where recv reads
  // it as one (wine does, after a send that went out): the poll said error.
  if (n == 0 && (events & POLLERR)) return kWsaConnectionReset;
  *received = static_cast<size_t>(n);
  return 0;
}

long TcpStream::SetReceiveTimeout(uint32_t timeout_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return kWsaNotConnected;
  return SetReceiveLimit(S(fd_), timeout_ms) ? 0 : LastError();
}

void TcpStream::Abort() {
  std::lock_guard<std::mutex> lock(mu_);
  // The flag and the shutdown share the lock with Connect and Close, so the socket shut down here
  // cannot be closed in between.
  aborted_ = true;
  if (fd_ >= 0) ::shutdown(S(fd_), SD_BOTH);
}

void TcpStream::CloseWithReset() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return;
  // Linger on with a time of zero makes closesocket discard pending data and reset the connection.
  linger l{1, 0};
  setsockopt(S(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  closesocket(S(fd_));
  fd_ = -1;
}

void TcpStream::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) closesocket(S(fd_));
  // aborted_ is left alone; in this backend Accept is what clears it.
  fd_ = -1;
}

TcpListener::~TcpListener() { Close(); }

// Opens the first resolved address that can be bound and listened on. A failed bind or listen sets
// the error to return, but later addresses are still tried.
long TcpListener::Listen(std::string_view host, uint16_t port) {
  Close();
  if (!Started()) return kWsaSocketError;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string host_text(host);
  if (getaddrinfo(host_text.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) {
    return kWsaHostNotFound;
  }
  long result = kWsaSocketError;
  for (addrinfo* ai = list; ai && fd_ < 0; ai = ai->ai_next) {
    const SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) continue;
    // No other program may bind the same port over ours (SO_REUSEADDR would
    // let it on Windows).
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (bind(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0 || listen(s, 128) != 0) {
      result = LastError();
      closesocket(s);
      continue;
    }
    sockaddr_storage bound{};
    int len = sizeof bound;
    // Asks for the address actually bound, because port 0 leaves the choice to the system. The
    // family then decides which structure holds the port.
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    fd_ = static_cast<int>(s);
    result = 0;
  }
  freeaddrinfo(list);
  return result;
}

long TcpListener::Accept(TcpStream* stream, uint32_t timeout_ms) {
  if (fd_ < 0) return kWsaNotConnected;
  // A pending connection makes a listening socket readable. Polling for it gives accept the time
  // limit it lacks.
  WSAPOLLFD p{S(fd_), POLLRDNORM, 0};
  const int n = WSAPoll(&p, 1, static_cast<int>(timeout_ms));
  if (n == 0) return kWsaTimedOut;
  if (n < 0) return LastError();
  const SOCKET s = accept(S(fd_), nullptr, nullptr);
  if (s == INVALID_SOCKET) return LastError();
  // accept has no flag against inheritance, unlike WSASocketW above, so it is cleared afterwards
  // to keep the connection out of started programs.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  SetBlocking(s, true);
  // Must precede the lock, since Close locks the same non-recursive mutex.
  stream->Close();
  std::lock_guard<std::mutex> lock(stream->mu_);
  stream->fd_ = static_cast<int>(s);
  // The stream may be reused after an Abort; the new connection clears the mark.
  stream->aborted_ = false;
  return 0;
}

void TcpListener::Close() {
  if (fd_ >= 0) closesocket(S(fd_));
  fd_ = -1;
  port_ = 0;
}

}  // namespace platform
