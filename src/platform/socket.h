// Windows Sockets as the installer uses them: a TCP stream to a host and
// port with a connect limit and a receive time-out, and a listener for the
// local servers of the tools. Names resolve through getaddrinfo (IPv4 and
// IPv6). Errors are Windows Sockets error numbers (WSAE*), 0 on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

constexpr long kWsaInterrupted = 10004;     // WSAEINTR: the socket was shut down from outside
constexpr long kWsaWouldBlock = 10035;      // WSAEWOULDBLOCK
constexpr long kWsaNotConnected = 10057;    // WSAENOTCONN
constexpr long kWsaConnectionAborted = 10053;
constexpr long kWsaConnectionReset = 10054;
constexpr long kWsaTimedOut = 10060;        // WSAETIMEDOUT
constexpr long kWsaConnectionRefused = 10061;
constexpr long kWsaHostNotFound = 11001;    // WSAHOST_NOT_FOUND
constexpr long kWsaSocketError = 10038;     // WSAENOTSOCK: any other failure of the call

// One TCP connection. Its owner calls Connect, SendAll, ShutdownSend,
// Receive and Close from one thread; Abort may come from any thread and
// makes a waiting Receive return at once.
class TcpStream {
 public:
  TcpStream() = default;
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  struct Options {
    uint32_t connect_timeout_ms = 3000;
    uint32_t receive_timeout_ms = 3000;  // SO_RCVTIMEO; 0 waits without limit
    int buffer_size = 0;                 // SO_RCVBUF and SO_SNDBUF when non-zero
  };
  // Resolves host and connects to its addresses in order until one accepts
  // within the connect limit.
  long Connect(std::string_view host, uint16_t port, const Options& options);
  long SendAll(std::string_view data);
  long ShutdownSend();
  // Up to size bytes; *received 0 means the peer closed its side.
  long Receive(char* buffer, size_t size, size_t* received);
  long SetReceiveTimeout(uint32_t timeout_ms);
  // Shuts both directions down; the owner's calls then fail or see the end.
  void Abort();
  // A reset (RST) instead of an orderly close.
  void CloseWithReset();
  void Close();
  bool aborted() const;
  bool open() const;

 private:
  friend class TcpListener;
  mutable std::mutex mu_;  // guards fd_ and aborted_ against Abort from other threads
  int fd_ = -1;
  bool aborted_ = false;
};

// A listening TCP socket.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds host:port (port 0 picks a free one) and listens.
  long Listen(std::string_view host, uint16_t port);
  // The bound port; 0 when not listening.
  uint16_t port() const { return port_; }
  // Waits up to timeout_ms for a connection; kWsaTimedOut when none came.
  long Accept(TcpStream* stream, uint32_t timeout_ms);
  void Close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace platform
