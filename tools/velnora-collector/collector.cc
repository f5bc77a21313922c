#include "tools/velnora-collector/collector.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "telemetry/request_packer.h"
#include "telemetry/response_judge.h"
#include "telemetry/transport_crypto.h"

namespace collector {
namespace {

constexpr uint32_t kRequestTimeoutMs = 10000;
constexpr size_t kMaxRequest = 1 << 20;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

// Reads until the frame's own length has arrived or the client closes.
bool ReadFrame(platform::TcpStream* stream, std::string* frame) {
  char chunk[4096];
  for (;;) {
    if (frame->size() >= 2) {
      const size_t total = (static_cast<uint8_t>((*frame)[0]) << 8) | static_cast<uint8_t>((*frame)[1]);
      if (frame->size() >= total) return true;
    }
    size_t n = 0;
    if (stream->Receive(chunk, sizeof chunk, &n) != 0) return false;
    if (n == 0) return !frame->empty();
    frame->append(chunk, n);
    if (frame->size() > kMaxRequest) return false;
  }
}

}  // namespace

bool Collector::Start(const Options& options, std::string* error) {
  options_ = options;
  private_key_ = telemetry::RsaKey::FromPem(ReadFile(options.private_key_file), true);
  if (!private_key_) {
    *error = "no private key in " + options.private_key_file;
    return false;
  }
  if (!options.out_file.empty()) {
    out_.open(options.out_file, std::ios::app);
    if (!out_) {
      *error = "output file cannot be opened: " + options.out_file;
      return false;
    }
  }
  if (long err = listener_.Listen(options.host, options.port); err != 0) {
    *error = "cannot listen on " + options.host + ":" + std::to_string(options.port) + " (error " +
             std::to_string(err) + ")";
    return false;
  }
  port_ = listener_.port();
  WriteStats();
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void Collector::Stop() {
  stop_ = true;
  if (accept_thread_.joinable()) accept_thread_.join();
  listener_.Close();
  std::unique_lock<std::mutex> lock(mu_);
  idle_cv_.wait(lock, [this] { return active_ == 0; });
}

Stats Collector::stats() {
  std::lock_guard<std::mutex> lock(mu_);
  return stats_;
}

std::string Collector::CurrentMode() {
  if (!options_.mode_file.empty()) {
    std::istringstream words(ReadFile(options_.mode_file));
    std::string word;
    if (words >> word) return word;
  }
  return options_.mode;
}

void Collector::AcceptLoop() {
  int64_t number = 0;
  while (!stop_) {
    // "refuse" closes the listener; any other mode opens it again on the
    // same port.
    if (CurrentMode() == "refuse") {
      listener_.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (listener_.port() == 0 && listener_.Listen(options_.host, port_) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    auto stream = std::make_unique<platform::TcpStream>();
    if (listener_.Accept(stream.get(), 50) != 0) continue;
    ++number;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++stats_.connections;
      ++active_;
    }
    std::thread([this, s = std::move(stream), number]() mutable {
      Serve(s.get(), number);
      s.reset();
      std::lock_guard<std::mutex> lock(mu_);
      --active_;
      WriteStats();
      idle_cv_.notify_all();
    }).detach();
  }
}

void Collector::Serve(platform::TcpStream* stream, int64_t number) {
  const std::string mode = CurrentMode();
  if (number <= options_.down_first || (mode == "flap" && number % 2 == 1)) {
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_.reset;
    stream->CloseWithReset();
    return;
  }
  stream->SetReceiveTimeout(kRequestTimeoutMs);
  std::string frame, key, error;
  telemetry::DecodedRequestPackage package;
  if (!ReadFrame(stream, &frame) || !telemetry::UnpackFrame(frame, *private_key_, &package, &key, &error)) {
    std::fprintf(stderr, "velnora-collector: connection %lld: unreadable request (%s)\n",
                 static_cast<long long>(number), error.c_str());
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_.bad;
    stream->CloseWithReset();
    return;
  }
  if (mode == "stall") {
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.stall_ms));
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_.stalled;
    return;
  }
  if (mode == "error") {
    stream->SendAll(telemetry::BuildResponseFrame(key, -1));
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_.rejected;
    return;
  }
  std::string lines;
  for (const telemetry::DecodedEvent& event : package.events) {
    nlohmann::json record = nlohmann::json::object();
    for (const auto& [k, v] : event.record) record[k] = v;
    lines += nlohmann::json{{"event_code", event.event_code},
                            {"event_time", event.event_time},
                            {"app_key", package.app_key},
                            {"record", record}}
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
             "\n";
  }
  Record(lines, static_cast<int64_t>(package.events.size()));
  if (mode == "garbage") {
    stream->SendAll("\x01\x02garbage, not a package\r\n");
  } else if (mode != "close") {
    stream->SendAll(telemetry::BuildResponseFrame(key, 0));
  }
}

void Collector::Record(const std::string& lines, int64_t events) {
  std::lock_guard<std::mutex> lock(mu_);
  stats_.events += events;
  if (out_.is_open()) {
    out_ << lines;
    out_.flush();
  }
}

// Requires mu_ (or no other thread yet).
void Collector::WriteStats() {
  if (options_.stats_file.empty()) return;
  const std::string tmp = options_.stats_file + ".tmp";
  std::ofstream(tmp) << nlohmann::json{{"connections", stats_.connections}, {"events", stats_.events},
                                       {"reset", stats_.reset},             {"rejected", stats_.rejected},
                                       {"stalled", stats_.stalled},         {"bad", stats_.bad}}
                            .dump()
                     << "\n";
  std::error_code ec;
  std::filesystem::rename(tmp, options_.stats_file, ec);
}

}  // namespace collector
