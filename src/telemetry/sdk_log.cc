#include "telemetry/sdk_log.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "platform/stdio_file.h"
#include "platform/process.h"

namespace telemetry {
namespace {

constexpr long kRotateSize = 0x800000;

std::string LocalTimeText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as the seconds, so the two belong together: 5123 ms since
  // the epoch gives second 5 and 123 here.
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return fmt::sprintf("%04d-%02d-%02d %02d:%02d:%02d:%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// "void ns::Cls::Run(int)" -> "Run"
std::string_view ShortFunction(std::string_view signature) {
  // The parameter list is cut first because it may hold spaces and "::" itself, as in "void
  // Run(const std::string&)". With no parenthesis, as in "Tollex::Logger::Start", the whole text
  // goes on and ends up as "Start".
  const size_t paren = signature.find('(');
  std::string_view name = signature.substr(0, paren);
  const size_t space = name.rfind(' ');
  if (space != std::string_view::npos) name = name.substr(space + 1);
  const size_t colon = name.rfind("::");
  return colon == std::string_view::npos ? name : name.substr(colon + 2);
}

// tollex_report.log beside the program.
std::string DefaultPath() {
  const std::filesystem::path program = platform::HostPathFromText(platform::ModuleHostPath());
  return platform::HostPathText(program.parent_path() / "tollex_report.log");
}

}  // namespace

SdkLogger& SdkLogger::Instance() {
  static SdkLogger* logger = new SdkLogger();  // outlives every thread that may log at exit
  return *logger;
}

SdkLogger::~SdkLogger() { Stop(); }

const char* SdkLogger::LevelName(int level) {
  switch (level) {
    case kLogDebug:
    case kLogInfo: return "Info";
    case kLogWarn: return "Warn";
    case kLogError: return "Error";
    default: return "Info";
  }
}

std::string SdkLogger::FormatLine(const std::string& time, int tid, int level, std::string_view file,
                                  std::string_view function, int line, std::string_view message) {
  const size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file = file.substr(slash + 1);
  // The message is appended, not used as a format, so a percent sign in it stays as it is.
  return time + fmt::sprintf(" [tid=%d][%s][%s:%s@:%d] ", tid, LevelName(level), std::string(file),
                             std::string(ShortFunction(function)), line) +
         std::string(message) + "\n";
}

std::string SdkLogger::path() {
  std::lock_guard<std::mutex> lock(mu_);
  if (path_.empty()) {
    path_ = DefaultPath();
  }
  return path_;
}

void SdkLogger::set_path(std::string path) {
  std::lock_guard<std::mutex> lock(mu_);
  path_ = std::move(path);
}

void SdkLogger::StartLocked() {
  started_ = true;
  if (path_.empty()) {
    path_ = DefaultPath();
  }
  file_ = platform::OpenStdioFile(platform::HostPathFromText(path_), "ab");
  queue_.push_back(FormatLine(LocalTimeText(), platform::CurrentThreadId(), kLogInfo, __FILE__,
                              "Tollex::Logger::Start", __LINE__, "Start..."));
  writer_ = std::thread([this] { WriterLoop(); });
}

void SdkLogger::Write(int level, std::string_view file, std::string_view function, int line, std::string message) {
  std::string text = FormatLine(LocalTimeText(), platform::CurrentThreadId(), level, file, function, line, message);
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return;
  // StartLocked queues its own line, so "Start..." stands above the line that set it off. The new
  // thread waits for mu_ until this call releases it.
  if (!started_) StartLocked();
  queue_.push_back(std::move(text));
  cv_.notify_one();
}

void SdkLogger::RotateIfLarge() {
  if (!file_ || std::ftell(file_) <= kRotateSize) return;
  std::fclose(file_);
  std::error_code ec;
  const std::filesystem::path path = platform::HostPathFromText(path_);
  const std::filesystem::path bak = platform::HostPathFromText(path_ + ".bak");
  std::filesystem::remove(bak, ec);
  std::filesystem::rename(path, bak, ec);
  file_ = platform::OpenStdioFile(path, "ab");
}

void SdkLogger::WriterLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait_for(lock, std::chrono::seconds(1), [this] { return !queue_.empty() || stopping_; });
    std::deque<std::string> batch;
    batch.swap(queue_);
    // Read under the same lock as the batch: when it is true, the batch holds the end line and
    // Write adds nothing more.
    const bool done = stopping_;
    // The file is only touched by this thread once it runs.
    lock.unlock();
    for (const std::string& line : batch) {
      // With no open file the batch is dropped, so the queue still empties and Stop can finish.
      if (!file_) break;
      std::fputs(line.c_str(), file_);
      std::fflush(file_);
    }
    RotateIfLarge();
    lock.lock();
    if (done && queue_.empty()) break;
  }
}

void SdkLogger::Stop() {
  std::thread writer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_ || stopping_) {
      stopping_ = true;
      return;
    }
    queue_.push_back(FormatLine(LocalTimeText(), platform::CurrentThreadId(), kLogInfo, __FILE__,
                                "Tollex::Logger::Stop", __LINE__, " End..."));
    stopping_ = true;
    // The thread is moved out so that the join runs without mu_. WriterLoop needs that mutex to
    // finish, so joining while holding it would deadlock.
    writer.swap(writer_);
    cv_.notify_one();
  }
  if (writer.joinable()) writer.join();
  std::lock_guard<std::mutex> lock(mu_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace telemetry
