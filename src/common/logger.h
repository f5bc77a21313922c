// The installer's one log file (velnora_install.log in the user's temporary
// folder under Morvane\Velnora). Callers format a line and queue it; one
// writer thread appends and flushes each line. Lines logged before Start or
// after Stop are dropped. Use the Log call; it records the caller's function.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

#include "platform/file.h"

namespace common {

class Logger {
 public:
  static Logger& Instance();

  // Opens <temp>\Morvane\Velnora\<name>.log for appending and writes the
  // start banner. Call once.
  void Start(std::string_view name);
  // Writes the end banner, drains the queue and closes the file.
  void Stop();
  bool running() const { return running_.load(); }
  // Host path of the log file (empty before Start).
  std::string path() const { return path_; }

  void Write(std::string_view function, std::string_view message);

 private:
  Logger() = default;
  ~Logger();
  void Enqueue(std::string line);  // mutex held by caller
  void WriterLoop();

  std::string path_;
  platform::File out_;
  std::atomic<bool> running_{false};
  std::mutex mu_;  // guards queue_ (out_ belongs to the writer thread)
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::thread writer_;
};

// The unqualified function name out of a compiler's function signature:
// "void ns::Cls::Run(int)" -> "Run".
std::string UnqualifiedFunctionName(std::string_view signature);

// The format string of a Log call together with where it was called from.
struct LogFormat {
  template <typename S>
  LogFormat(const S& text, std::source_location where = std::source_location::current())
      : format(text), location(where) {}
  fmt::string_view format;
  std::source_location location;
};

// Formats "{}" placeholders and queues one line with the caller's function
// name. A format error is logged as the raw format text, never thrown.
template <typename... Args>
void Log(LogFormat f, Args&&... args) {
  Logger& logger = Logger::Instance();
  if (!logger.running()) return;
  std::string message;
  try {
    message = fmt::vformat(f.format, fmt::make_format_args(args...));
  } catch (const fmt::format_error&) {
    message.assign(f.format.data(), f.format.size());
  }
  logger.Write(UnqualifiedFunctionName(f.location.function_name()), message);
}

}  // namespace common

using common::Log;
