// The few socket calls the tests' own loopback servers (a proxy, a port that
// answers with a fixed text or never) make, named alike for the BSD sockets
// of Linux and Windows Sockets: a socket is an int, -1 when there is none.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>

namespace test::loopback {

#ifdef _WIN32
using PollFd = WSAPOLLFD;
constexpr int kShutBoth = SD_BOTH;
#else
using PollFd = pollfd;
constexpr int kShutBoth = SHUT_RDWR;
#endif

// A TCP socket that started programs do not inherit.
inline int Socket() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
#else
  return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

// Listens on 127.0.0.1 at a free port; the port, 0 on failure.
inline int ListenOnLoopback(int fd, int backlog = 16) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

// Connects to 127.0.0.1:port; false when nothing accepts there.
inline bool ConnectToLoopback(int fd, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

inline int Accept(int fd) {
#ifdef _WIN32
  const SOCKET s = accept(static_cast<SOCKET>(static_cast<unsigned>(fd)), nullptr, nullptr);
  if (s == INVALID_SOCKET) return -1;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(s);
#else
  return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

// Bytes received, 0 at the end, negative on an error.
inline long Receive(int fd, char* buffer, size_t size) {
  return recv(fd, buffer, static_cast<int>(size), 0);
}

// Bytes sent; never raises SIGPIPE.
inline long Send(int fd, const char* data, size_t size) {
#ifdef _WIN32
  return send(static_cast<SOCKET>(static_cast<unsigned>(fd)), data, static_cast<int>(size), 0);
#else
  return send(fd, data, size, MSG_NOSIGNAL);
#endif
}

inline int Poll(PollFd* fds, unsigned count, int timeout_ms) {
#ifdef _WIN32
  return WSAPoll(fds, count, timeout_ms);
#else
  return poll(fds, count, timeout_ms);
#endif
}

inline PollFd ReadableFd(int fd) {
#ifdef _WIN32
  return PollFd{static_cast<SOCKET>(static_cast<unsigned>(fd)), POLLRDNORM, 0};
#else
  return PollFd{fd, POLLIN, 0};
#endif
}

// Has data, or its end or an error, to read.
inline bool Readable(const PollFd& p) { return p.revents & (POLLIN | POLLHUP | POLLERR); }

inline void Shutdown(int fd) { shutdown(fd, kShutBoth); }

inline void Close(int fd) {
#ifdef _WIN32
  closesocket(static_cast<SOCKET>(static_cast<unsigned>(fd)));
#else
  close(fd);
#endif
}

}  // namespace test::loopback
