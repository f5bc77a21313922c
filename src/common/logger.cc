#include "common/logger.h"

#include <fmt/chrono.h>

#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace common {
namespace {

// "[Thu Jan  2 15:04:05 2025] " in local time.
std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // fmt's own names and padding: the Windows C runtime's strftime has no %e.
  return fmt::format("[{:%a %b} {:2} {:%H:%M:%S %Y}] ", tm, tm.tm_mday, tm);
}

const std::string kRule(65, '=');

}  // namespace

Logger& Logger::Instance() {
  static Logger* logger = new Logger();  // lives to process exit; Stop ends the thread
  return *logger;
}

Logger::~Logger() { Stop(); }

std::string UnqualifiedFunctionName(std::string_view sig) {
  // Cut the parameter list: the first '(' that is not part of "(anonymous
  // namespace)" or an operator name.
  size_t paren = std::string_view::npos;
  for (size_t i = 0; i < sig.size(); ++i) {
    if (sig[i] != '(') continue;
    if (sig.substr(i).starts_with("(anonymous namespace)")) {
      i += 20;
      continue;
    }
    paren = i;
    break;
  }
  std::string_view head = sig.substr(0, paren);
  // Drop template arguments at the end ("Foo<int>").
  if (!head.empty() && head.back() == '>') {
    int depth = 0;
    for (size_t i = head.size(); i-- > 0;) {
      if (head[i] == '>') ++depth;
      else if (head[i] == '<' && --depth == 0) {
        head = head.substr(0, i);
        break;
      }
    }
  }
  const size_t colon = head.rfind("::");
  if (colon != std::string_view::npos) head = head.substr(colon + 2);
  const size_t space = head.rfind(' ');
  if (space != std::string_view::npos) head = head.substr(space + 1);
  while (!head.empty() && (head.front() == '*' || head.front() == '&')) head.remove_prefix(1);
  return std::string(head);
}

void Logger::Start(std::string_view name) {
  if (running_.load()) return;
  const fs::path folder = platform::HostPath(platform::TempPath() + "Morvane\\Velnora");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec)) && !fs::is_directory(folder, ec)) {
    fs::remove_all(folder, ec);
  }
  if (!fs::exists(folder, ec)) fs::create_directories(folder, ec);
  const fs::path file = folder / platform::HostPathFromText(std::string(name) + ".log");
  path_ = platform::HostPathText(file);
  // The handle is never inherited: setup programs, the store client and the
  // folder picker must not keep the installer's log open.
  out_.OpenForAppend(file);
  running_.store(true);
  writer_ = std::thread([this] { WriterLoop(); });
  std::lock_guard<std::mutex> lock(mu_);
  Enqueue("\n\n" + kRule + "\n" + TimeStamp() + " log start");
}

void Logger::Stop() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (out_.is_open()) Enqueue(TimeStamp() + " log end\n" + kRule);
    running_.store(false);
  }
  cv_.notify_all();
  writer_.join();
  out_.Close();
}

void Logger::Write(std::string_view function, std::string_view message) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_.load()) return;
  std::string line = TimeStamp();
  line.append(function);
  line.append(": ");
  line.append(message);
  Enqueue(std::move(line));
}

void Logger::Enqueue(std::string line) {
  queue_.push_back(std::move(line));
  cv_.notify_one();
}

void Logger::WriterLoop() {
  std::deque<std::string> batch;
  for (;;) {
    bool last = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return !queue_.empty() || !running_.load(); });
      batch.swap(queue_);
      last = !running_.load();
    }
    // The disk is written outside the lock: callers only ever wait for the
    // queue, never for a slow or full disk.
    for (std::string& line : batch) {
      line.push_back('\n');
      out_.Append(line.data(), line.size());
    }
    batch.clear();
    if (last) return;
  }
}

}  // namespace common
