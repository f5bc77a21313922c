// A loopback listener for one test. With an answer it reads each request's
// head and sends the answer; without, it never accepts (a port that stays
// silent); closed at once, its port is one nothing listens on.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/loopback_socket.h"

namespace test {

class LoopbackListener {
 public:
  explicit LoopbackListener(std::string answer = "", bool close_now = false) : answer_(std::move(answer)) {
    fd_ = loopback::Socket();
    port_ = loopback::ListenOnLoopback(fd_);
    if (port_ == 0) return;
    if (close_now) {
      loopback::Close(fd_);
      fd_ = -1;
    } else if (!answer_.empty()) {
      thread_ = std::thread([this] { Serve(); });
    }
  }
  ~LoopbackListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) loopback::Close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    while (!stop_) {
      loopback::PollFd p = loopback::ReadableFd(fd_);
      if (loopback::Poll(&p, 1, 100) <= 0) continue;
      const int c = loopback::Accept(fd_);
      if (c < 0) continue;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const long n = loopback::Receive(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      loopback::Send(c, answer_.data(), answer_.size());
      loopback::Close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::string answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace test
