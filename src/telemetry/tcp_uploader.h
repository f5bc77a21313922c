// Carries one frame to the collection service and brings back its answer.
// TcpUploader opens a TCP connection per upload, sends the frame, shuts its
// sending side and reads until the service closes. Its time limits follow
// the scheduler: 3 s to connect and 3000 ms per receive while it runs,
// 0.5 s and 500 ms while it stops. At the end of a stop the scheduler
// abandons the uploads still waiting (UploadControl::AbandonAll): their
// sockets are shut down and they fail, so what they carried stays stored.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace platform {
class TcpStream;
}

namespace telemetry {

class TollexUploader {
 public:
  virtual ~TollexUploader() = default;
  // True when the frame went out and the service closed the connection;
  // *response holds what it sent (possibly nothing).
  virtual bool Upload(const std::string& host, uint16_t port, std::string_view request, std::string* response) = 0;
};

// Uploader type 0: the HTTP transport the service once offered. It sends
// nothing and always fails.
class HttpUploader : public TollexUploader {
 public:
  bool Upload(const std::string&, uint16_t, std::string_view, std::string*) override { return false; }
};

// What the scheduler shares with the uploads in flight. Thread-safe.
class UploadControl {
 public:
  void SetRunning(bool running) { running_.store(running); }
  bool running() const { return running_.load(); }
  // Aborts the uploads in progress and fails new ones until Reset.
  void AbandonAll();
  void Reset();
  // False when uploads are being abandoned (the stream must not be used).
  bool Register(platform::TcpStream* stream);
  void Unregister(platform::TcpStream* stream);

 private:
  std::atomic<bool> running_{true};
  std::mutex mu_;  // guards streams_ and abandoned_
  std::set<platform::TcpStream*> streams_;
  bool abandoned_ = false;
};

class TcpUploader : public TollexUploader {
 public:
  // Answers longer than this are not read further (a well-formed answer is
  // a frame of at most 64 KiB).
  static constexpr size_t kMaxResponse = 1 << 20;

  explicit TcpUploader(UploadControl* control) : control_(control) {}
  bool Upload(const std::string& host, uint16_t port, std::string_view request, std::string* response) override;

 private:
  UploadControl* control_;
};

// Type 1 is the socket uploader, the one the product configures.
std::shared_ptr<TollexUploader> CreateUploader(int type, UploadControl* control);

}  // namespace telemetry
