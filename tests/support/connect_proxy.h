// A local HTTP proxy for one test: it answers CONNECT requests by opening a
// tunnel to one fixed loopback port (whatever host and port were asked), so
// a test can make a direct connection fail while the same URL works through
// the proxy. It remembers the request lines it saw.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

// Accepts loopback connections on one thread and serves each client on a thread of its own, which
// reads the request head, records its first line, connects to the fixed target port and then
// copies bytes both ways until one side ends. All loops poll stop_, the flag that the destructor
// sets to end them. If the listening socket can't be set up, port() stays 0 and no thread is
// started.
class ConnectProxy {
 public:
  explicit ConnectProxy(int target_port) : target_port_(target_port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~ConnectProxy() {
    // The order matters: the flag ends the loops, the acceptor is joined before tunnels_ is walked
    // because it appends to that vector, and the descriptor is closed last so that the acceptor
    // can't poll a number already reused.
    stop_ = true;
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : tunnels_) t.join();
    if (listen_fd_ >= 0) close(listen_fd_);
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
      pollfd p{listen_fd_, POLLIN, 0};
      // The 100 ms limit brings the loop back to stop_ even when nobody connects.
      if (poll(&p, 1, 100) <= 0) continue;
      const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      tunnels_.emplace_back([this, client] { Serve(client); });
    }
  }

  // Owns the client descriptor: each way out of this method closes it.
  void Serve(int client) {
    std::string head;
    char buf[4096];
    // TCP may deliver the head in pieces, so reading goes on until the blank line that ends it,
    // with a size cap of about 64 KiB.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n <= 0) {
        close(client);
        return;
      }
      head.append(buf, static_cast<size_t>(n));
    }
    {
      // Recorded before the method is checked, so refused requests are listed too.
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(head.substr(0, head.find("\r\n")));
    }
    if (head.rfind("CONNECT ", 0) != 0) {
      const std::string refuse = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
      // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and by default
      // end the whole test process.
      send(client, refuse.data(), refuse.size(), MSG_NOSIGNAL);
      close(client);
      return;
    }
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(target_port_));
    if (upstream < 0 || connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const std::string fail = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      send(client, fail.data(), fail.size(), MSG_NOSIGNAL);
      if (upstream >= 0) close(upstream);
      close(client);
      return;
    }
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    // Sent before any upstream byte is relayed, so the client sees the proxy's answer first.
    send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
    // Bytes that came after the request head belong to the tunnel.
    const std::string rest = head.substr(head.find("\r\n\r\n") + 4);
    if (!rest.empty()) send(upstream, rest.data(), rest.size(), MSG_NOSIGNAL);
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    while (!stop_) {
      if (poll(fds, 2, 100) < 0) break;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        // Hang-ups and errors also go on to recv, which reports them as n <= 0. If they were
        // skipped, poll would return at once again and again.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
        // fds[1 - i] is the other end: data from the client (0) goes to upstream (1) and back. An
        // end of data, an error or a short send on either side closes the whole tunnel.
        if (n <= 0 || send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) closed = true;
      }
      if (closed) break;
    }
    close(upstream);
    close(client);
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
