// The telemetry client's own levelled log, "tollex_report.log" beside the
// running executable, separate from the installer's log. It is written only
// while its switch is on (the SDK's debug setting); the writer thread
// starts with the first line and ends at Stop. Lines: local time with
// milliseconds, thread id, level, source file, function and line, message.
// The file moves to "tollex_report.log.bak" once it passes 8 MiB.
#pragma once

#include <fmt/printf.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

namespace telemetry {

enum SdkLogLevel : int { kLogDebug = 0, kLogInfo = 1, kLogWarn = 2, kLogError = 3 };

class SdkLogger {
 public:
  static SdkLogger& Instance();

  // The switch; off drops every line without formatting it.
  void SetEnabled(bool on) { enabled_.store(on); }
  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  // Writes " End...", drains the queue, joins the writer and closes the
  // file. Lines after Stop are dropped.
  void Stop();

  void Write(int level, std::string_view file, std::string_view function, int line, std::string message);
  // Host path of the log file (UTF-8 text, platform::HostPathText); tests
  // point it elsewhere before the first line.
  std::string path();
  void set_path(std::string path);

  static const char* LevelName(int level);
  // "2026-12-13 21:04:05:123 [tid=42][Info][file.cc:Function@:17] message\n"
  static std::string FormatLine(const std::string& time, int tid, int level, std::string_view file,
                                std::string_view function, int line, std::string_view message);

 private:
  SdkLogger() = default;
  ~SdkLogger();
  void StartLocked();
  void WriterLoop();
  void RotateIfLarge();

  std::atomic<bool> enabled_{false};
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::string path_;
  std::FILE* file_ = nullptr;
  bool started_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

// The format string of an SdkLog call together with where it was called from.
struct SdkLogFormat {
  template <typename S>
  SdkLogFormat(const S& text, std::source_location where = std::source_location::current())
      : format(text), location(where) {}
  std::string_view format;
  std::source_location location;
};

// printf-style formatting ("%s", "%d"); nothing is formatted while the log
// is switched off.
template <typename... Args>
void SdkLog(int level, SdkLogFormat f, const Args&... args) {
  SdkLogger& logger = SdkLogger::Instance();
  if (!logger.enabled()) return;
  std::string message;
  try {
    message = fmt::sprintf(f.format, args...);
  } catch (const fmt::format_error&) {
    message = std::string(f.format);
  }
  logger.Write(level, f.location.file_name(), f.location.function_name(), static_cast<int>(f.location.line()),
               std::move(message));
}

}  // namespace telemetry
