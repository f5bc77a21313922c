/*
 * Runs one blocking request and answer exchange per Upload call, on a stream that lives on the
 * caller's stack. The stream is entered in UploadControl for the whole exchange, so AbandonAll,
 * called from another thread, can abort it at whichever step it is waiting. Once abandoned, the
 * control refuses new streams until Reset.
 */
#include "telemetry/tcp_uploader.h"

#include "platform/socket.h"
#include "telemetry/sdk_log.h"

namespace telemetry {
namespace {

constexpr int kSocketBuffer = 65536;
constexpr size_t kReceiveChunk = 512;

}  // namespace

void UploadControl::AbandonAll() {
  std::lock_guard<std::mutex> lock(mu_);
  // Flag and set change under one lock: a stream is either registered in time to be aborted here,
  // or Register sees the flag and refuses it.
  abandoned_ = true;
  for (platform::TcpStream* stream : streams_) stream->Abort();
}

void UploadControl::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  abandoned_ = false;
}

bool UploadControl::Register(platform::TcpStream* stream) {
  std::lock_guard<std::mutex> lock(mu_);
  if (abandoned_) return false;
  streams_.insert(stream);
  return true;
}

void UploadControl::Unregister(platform::TcpStream* stream) {
  std::lock_guard<std::mutex> lock(mu_);
  streams_.erase(stream);
}

bool TcpUploader::Upload(const std::string& host, uint16_t port, std::string_view request, std::string* response) {
  response->clear();
  // Read once, so an upload already under way keeps its limits when the scheduler begins to stop.
  const bool running = control_->running();
  platform::TcpStream::Options options;
  options.connect_timeout_ms = running ? 3000 : 500;
  options.receive_timeout_ms = running ? 3000 : 500;
  options.buffer_size = kSocketBuffer;
  platform::TcpStream stream;
  if (!control_->Register(&stream)) return false;
  // Declared after stream and so destroyed before it on every return path; AbandonAll can
  // therefore never find a pointer to a dead stream.
  struct Unregister {
    UploadControl* control;
    platform::TcpStream* stream;
    ~Unregister() { control->Unregister(stream); }
  } unregister{control_, &stream};

  if (long err = stream.Connect(host, port, options); err != 0) {
    SdkLog(kLogWarn, "connect to %s:%d failed with error: %d", host.c_str(), int(port), int(err));
    return false;
  }
  if (long err = stream.SendAll(request); err != 0) {
    SdkLog(kLogWarn, "send failed with error: %d", int(err));
    return false;
  }
  stream.ShutdownSend();
  char chunk[kReceiveChunk];
  for (;;) {
    size_t n = 0;
    if (long err = stream.Receive(chunk, sizeof chunk, &n); err != 0) {
      SdkLog(kLogWarn, "recv failed with error: %d", int(err));
      return false;
    }
    if (n == 0) break;
    response->append(chunk, n);
    // Checked after the append, so the answer can exceed the limit by up to one 512-byte chunk;
    // the upload still counts as successful.
    if (response->size() > kMaxResponse) break;
  }
  stream.Close();
  return true;
}

std::shared_ptr<TollexUploader> CreateUploader(int type, UploadControl* control) {
  if (type == 1) return std::make_shared<TcpUploader>(control);
  return std::make_shared<HttpUploader>();
}

}  // namespace telemetry
