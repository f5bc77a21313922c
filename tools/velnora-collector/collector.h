// A telemetry collection server for loopback: accepts framed request
// packages over TCP, decrypts the transport key with its private key,
// decrypts, unpads, gunzips and decodes the package, appends each event as
// one JSON line to a file and answers with result code 0.
//
// Fault modes, chosen at start or from a mode file read at every connection:
//   ok       record the events, answer result 0
//   refuse   stop listening: connections are refused by the system
//   close    record the events, close without an answer
//   error    answer result -1 (nothing recorded)
//   stall    read the request, wait stall_ms, then close (nothing recorded)
//   garbage  record the events, answer bytes that are no package
//   flap     every other connection (the 1st, 3rd, ...) is reset at once,
//            the others are served as "ok"
// and, in any mode, the first down_first connections are reset at once.
// A request that cannot be read is reset too (counted as "bad").
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "telemetry/transport_crypto.h"

namespace collector {

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::string private_key_file;
  std::string out_file;    // JSON lines, appended
  std::string stats_file;  // counters as one JSON object, rewritten after each connection
  std::string mode = "ok";
  std::string mode_file;  // when set and present, its first word is the mode
  int down_first = 0;
  uint32_t stall_ms = 5000;
};

struct Stats {
  int64_t connections = 0;  // accepted
  int64_t events = 0;       // recorded
  int64_t reset = 0;        // reset without reading (down, flap)
  int64_t rejected = 0;     // answered -1
  int64_t stalled = 0;
  int64_t bad = 0;          // unreadable requests
};

class Collector {
 public:
  ~Collector() { Stop(); }
  bool Start(const Options& options, std::string* error);
  void Stop();
  uint16_t port() const { return port_; }
  Stats stats();

 private:
  void AcceptLoop();
  void Serve(platform::TcpStream* stream, int64_t number);
  std::string CurrentMode();
  void Record(const std::string& lines, int64_t events);
  void WriteStats();

  Options options_;
  std::unique_ptr<telemetry::RsaKey> private_key_;
  platform::TcpListener listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;

  std::mutex mu_;  // guards stats_, out_, active_
  std::condition_variable idle_cv_;
  Stats stats_;
  std::ofstream out_;
  int active_ = 0;
};

}  // namespace collector
