// BSD sockets behind the Windows Sockets shaped interface.
#include "platform/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace platform {
namespace {

// Translates errno to the numbers of the interface. EAGAIN counts as a time-out because recv on a
// blocking socket reports an expired SO_RCVTIMEO that way.
long WsaError(int err) {
  switch (err) {
    case 0: return 0;
    case ECONNREFUSED: return kWsaConnectionRefused;
    case ECONNRESET:
    case EPIPE: return kWsaConnectionReset;
    case ECONNABORTED: return kWsaConnectionAborted;
    case ETIMEDOUT:
    case EAGAIN: return kWsaTimedOut;
    case ENOTCONN: return kWsaNotConnected;
    case EINTR: return kWsaInterrupted;
    default: return kWsaSocketError;
  }
}

// Reads the flags first so that the ones besides O_NONBLOCK survive.
bool SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Splits milliseconds for timeval: 1500 becomes 1 s and 500000 us. With 0 both fields are zero,
// which means no limit.
bool SetReceiveLimit(int fd, uint32_t timeout_ms) {
  timeval tv{};
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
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

// Tries the resolved addresses one after another and keeps the first that connects. An earlier
// Abort is not forgotten here: aborted_ stays set through Close, and the call then returns
// kWsaInterrupted.
long TcpStream::Connect(std::string_view host, uint16_t port, const Options& options) {
  Close();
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
  // A failed address overwrites result, so the caller gets the error of the last one tried.
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      result = WsaError(errno);
      continue;
    }
    // Set before connect because the TCP window scale is agreed in the handshake.
    if (options.buffer_size > 0) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.buffer_size, sizeof options.buffer_size);
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &options.buffer_size, sizeof options.buffer_size);
    }
    SetReceiveLimit(fd, options.receive_timeout_ms);
    {
      // The test of aborted_ and the storing of fd_ share one lock. An Abort is therefore either
      // seen here or comes later and finds the descriptor to shut down.
      std::lock_guard<std::mutex> lock(mu_);
      if (aborted_) {
        ::close(fd);
        result = kWsaInterrupted;
        break;
      }
      fd_ = fd;
    }
    // A blocking connect would follow the system's own limit. Non-blocking, it returns EINPROGRESS
    // and the loop below does the timing.
    SetBlocking(fd, false);
    int err = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      // The limit starts anew for each address: with the default 3000 ms, two silent addresses can
      // take about 6 seconds.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.connect_timeout_ms);
      // Stands as the result when the loop runs out of time without an answer.
      err = ETIMEDOUT;
      while (!aborted()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        // Sleeps for the shorter of the remaining time and one slice: 50 ms with 3000 left, 20 ms
        // with 20 left. Between slices the loop looks at aborted().
        const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
        if (n < 0 && errno != EINTR) {
          err = errno;
          break;
        }
        if (n > 0) {
          // Writable also after a failed attempt: SO_ERROR tells which.
          socklen_t len = sizeof err;
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
          break;
        }
      }
      // An Abort during the wait overrides the outcome, even a connection that has just succeeded.
      if (aborted()) err = EINTR;
    }
    // SendAll and Receive rely on a blocking socket; SO_RCVTIMEO has no effect on a non-blocking
    // one.
    SetBlocking(fd, true);
    if (err == 0) {
      freeaddrinfo(list);
      return 0;
    }
    result = WsaError(err);
    Close();
    // An Abort ends the whole attempt instead of moving on to the next address.
    if (result == kWsaInterrupted) break;
  }
  freeaddrinfo(list);
  return result;
}

long TcpStream::SendAll(std::string_view data) {
  // The descriptor is copied and the lock released before the send, which may block; Abort needs
  // the same lock to interrupt it.
  const int fd = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    return fd_;
  }();
  if (fd < 0) return kWsaNotConnected;
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // EPIPE instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WsaError(errno);
    }
    sent += static_cast<size_t>(n);
  }
  // Data may have been accepted before an Abort, so success is reported only when none has
  // happened.
  return aborted() ? kWsaInterrupted : 0;
}

long TcpStream::ShutdownSend() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return kWsaNotConnected;
  return ::shutdown(fd_, SHUT_WR) == 0 ? 0 : WsaError(errno);
}

long TcpStream::Receive(char* buffer, size_t size, size_t* received) {
  *received = 0;
  // As in SendAll, the lock must not be held during the blocking call, or Abort would wait for the
  // receive to finish.
  const int fd = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    return fd_;
  }();
  if (fd < 0) return kWsaNotConnected;
  for (;;) {
    // A result of 0 is the peer's orderly end and is returned as success with *received 0. An
    // interrupted call starts over with the full time-out.
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // After Abort the socket reads as closed; that is no answer from the peer.
    if (aborted()) return kWsaInterrupted;
    if (n < 0) return WsaError(errno);
    *received = static_cast<size_t>(n);
    return 0;
  }
}

long TcpStream::SetReceiveTimeout(uint32_t timeout_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return kWsaNotConnected;
  return SetReceiveLimit(fd_, timeout_ms) ? 0 : WsaError(errno);
}

void TcpStream::Abort() {
  std::lock_guard<std::mutex> lock(mu_);
  // Set even without a socket, so that a Connect that follows gives up.
  aborted_ = true;
  // Shut down but not closed: the owner may be inside recv on this descriptor, and a closed number
  // could be handed out again for another file.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpStream::CloseWithReset() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return;
  // Linger switched on with zero seconds makes close drop unsent data and send RST.
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  fd_ = -1;
}

void TcpStream::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  // Marks the stream closed, so a second Close does nothing. aborted_ keeps its value.
  fd_ = -1;
}

TcpListener::~TcpListener() { Close(); }

long TcpListener::Listen(std::string_view host, uint16_t port) {
  Close();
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
  // Stops at the first address that can be bound and listened on; the others stay unused.
  for (addrinfo* ai = list; ai && fd_ < 0; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 128) != 0) {
      result = WsaError(errno);
      ::close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // With port 0 the system picks the number, so it is read back from the socket.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    fd_ = fd;
    result = 0;
  }
  freeaddrinfo(list);
  return result;
}

// Waits with poll first, since accept alone has no time limit. The stream keeps its former
// connection until a new one has been accepted.
long TcpListener::Accept(TcpStream* stream, uint32_t timeout_ms) {
  if (fd_ < 0) return kWsaNotConnected;
  pollfd p{fd_, POLLIN, 0};
  const int n = poll(&p, 1, static_cast<int>(timeout_ms));
  if (n == 0) return kWsaTimedOut;
  if (n < 0) return WsaError(errno);
  const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return WsaError(errno);
  // Close takes the stream's mutex itself, and std::mutex is not recursive, so it has to run
  // before the lock below.
  stream->Close();
  std::lock_guard<std::mutex> lock(stream->mu_);
  stream->fd_ = fd;
  // A fresh connection starts without the mark of an earlier Abort.
  stream->aborted_ = false;
  return 0;
}

void TcpListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  port_ = 0;
}

}  // namespace platform
