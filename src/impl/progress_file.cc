#include "impl/progress_file.h"

#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

namespace impl {

namespace {

// The speed is taken over this much of the recent past.
constexpr std::chrono::seconds kSpeedWindow{3};

double UnixSeconds() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

}  // namespace

ProgressFile::~ProgressFile() { Close(); }

bool ProgressFile::Open(const std::filesystem::path& host_file) {
  Close();
  if (file_.OpenForAppend(host_file) != 0) return false;
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
    pending_.clear();
    samples_.clear();
  }
  writer_ = std::thread([this] { WriterLoop(); });
  return true;
}

std::string ProgressFile::Line(const ProgressStep& step, std::chrono::steady_clock::time_point now) {
  if (step.stage == "download") {
    if (!samples_.empty() && step.bytes < samples_.back().second) samples_.clear();  // a new count began
    samples_.emplace_back(now, step.bytes);
    while (samples_.size() > 2 && now - samples_[1].first >= kSpeedWindow) samples_.pop_front();
  }
  nlohmann::json speed = nullptr;
  nlohmann::json left = nullptr;
  if (step.stage == "download" && samples_.size() >= 2) {
    const double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
    if (seconds > 0) {
      const double bytes_per_second = static_cast<double>(step.bytes - samples_.front().second) / seconds;
      speed = std::llround(bytes_per_second);
      if (bytes_per_second > 0 && step.total_bytes >= step.bytes) {
        left = std::round(static_cast<double>(step.total_bytes - step.bytes) / bytes_per_second * 10) / 10;
      }
    }
  }
  const nlohmann::json line = {
      {"time", UnixSeconds()},
      {"stage", step.stage},
      {"component", step.component.empty() ? nlohmann::json(nullptr) : nlohmann::json(step.component)},
      {"percent", std::round(step.percent * 100) / 100},
      {"bytes", step.bytes},
      {"total_bytes", step.total_bytes},
      {"speed", speed},
      {"seconds_left", left},
  };
  return line.dump() + "\n";
}

void ProgressFile::Step(ProgressStep step) {
  std::lock_guard lock(mu_);
  if (!file_.is_open() || stopping_) return;
  std::string line = Line(step, std::chrono::steady_clock::now());
  // Between two writes only the latest download step of a component counts.
  if (step.stage == "download" && !pending_.empty() && pending_.back().stage == "download" &&
      pending_.back().component == step.component) {
    pending_.back().line = std::move(line);
    return;
  }
  pending_.push_back({step.stage, step.component, std::move(line)});
}

void ProgressFile::WritePending(std::unique_lock<std::mutex>& lock) {
  if (pending_.empty()) return;
  std::string text;
  for (const Pending& p : pending_) text += p.line;
  pending_.clear();
  lock.unlock();
  file_.Append(text.data(), text.size());
  lock.lock();
}

void ProgressFile::WriterLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    WritePending(lock);
    wake_.wait_for(lock, kWriteInterval, [this] { return stopping_; });
  }
}

void ProgressFile::Close() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  std::unique_lock lock(mu_);
  WritePending(lock);
  file_.Close();
}

ProgressFile& Progress() {
  static ProgressFile progress;
  return progress;
}

}  // namespace impl
