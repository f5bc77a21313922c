// A local HTTP proxy for one test: it answers CONNECT requests by opening a
// tunnel to one fixed loopback port (whatever host and port were asked), so
// a test can make a direct connection fail while the same URL works through
// the proxy. It remembers the request lines it saw.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace test {

class ConnectProxy {
 public:
  explicit ConnectProxy(int target_port) : target_port_(target_port) {
    listen_fd_ = loopback::Socket();
    port_ = loopback::ListenOnLoopback(listen_fd_);
    if (port_ == 0) return;
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~ConnectProxy() {
    stop_ = true;
    if (listen_fd_ >= 0) loopback::Shutdown(listen_fd_);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : tunnels_) t.join();
    if (listen_fd_ >= 0) loopback::Close(listen_fd_);
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  std::vector<std::string> request_lines() const {
    // Returns a copy made under the lock, since tunnel threads may be adding lines at the same
    // time.
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  void AcceptLoop() {
    while (!stop_) {
      loopback::PollFd p = loopback::ReadableFd(listen_fd_);
      if (loopback::Poll(&p, 1, 100) <= 0) continue;
      const int client = loopback::Accept(listen_fd_);
      if (client < 0) continue;
      tunnels_.emplace_back([this, client] { Serve(client); });
    }
  }

  void Serve(int client) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const long n = loopback::Receive(client, buf, sizeof buf);
      if (n <= 0) {
        loopback::Close(client);
        return;
      }
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(head.substr(0, head.find("\r\n")));
    }
    if (head.rfind("CONNECT ", 0) != 0) {
      const std::string refuse = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
      loopback::Send(client, refuse.data(), refuse.size());
      loopback::Close(client);
      return;
    }
    const int upstream = loopback::Socket();
    if (!loopback::ConnectToLoopback(upstream, target_port_)) {
      const std::string fail = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      loopback::Send(client, fail.data(), fail.size());
      if (upstream >= 0) loopback::Close(upstream);
      loopback::Close(client);
      return;
    }
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    loopback::Send(client, ok.data(), ok.size());
    // Bytes that came after the request head belong to the tunnel.
    const std::string rest = head.substr(head.find("\r\n\r\n") + 4);
    if (!rest.empty()) loopback::Send(upstream, rest.data(), rest.size());
    const int ends[2] = {client, upstream};
    loopback::PollFd fds[2] = {loopback::ReadableFd(client), loopback::ReadableFd(upstream)};
    while (!stop_) {
      if (loopback::Poll(fds, 2, 100) < 0) break;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if (!loopback::Readable(fds[i])) continue;
        const long n = loopback::Receive(ends[i], buf, sizeof buf);
        if (n <= 0 || loopback::Send(ends[1 - i], buf, static_cast<size_t>(n)) != n) closed = true;
      }
      if (closed) break;
    }
    loopback::Close(upstream);
    loopback::Close(client);
  }

  int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> tunnels_;  // touched by the acceptor only, joined after it
  mutable std::mutex mu_;             // guards lines_
  std::vector<std::string> lines_;
};

}  // namespace test
