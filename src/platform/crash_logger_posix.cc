#include "platform/crash_logger.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace platform {
namespace {

// The signals that end a process the way an unhandled exception does.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kBacktraceFrames = 16;
constexpr size_t kTextLimit = 256;

// Everything the handler needs, prepared outside it.
struct CrashLog {
  int fd = -1;
  char head[kTextLimit] = {};
  char middle[kTextLimit] = {};
  long utc_offset = 0;  // seconds east of UTC when installed
};
CrashLog g_log;
// The rename done at a crash: two slots, the handler reads the one that
// g_rename_slot names (-1 none); a new pair is written into the other slot
// before it is published.
struct CrashRename {
  char from[4096] = {};
  char to[4096] = {};
};
CrashRename g_renames[2];
volatile sig_atomic_t g_rename_slot = -1;

// An own stack, so that a stack overflow can still be logged.
alignas(16) char g_alt_stack[64 * 1024];

// A small fixed buffer the line is built in (no allocation).
struct Line {
  char text[1024];
  size_t size = 0;
  void Add(const char* s) {
    while (*s && size < sizeof text) text[size++] = *s++;
  }
  void AddDecimal(uint64_t v, int min_width = 1, char pad = '0') {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n < min_width) digits[n++] = pad;
    while (n > 0 && size < sizeof text) text[size++] = digits[--n];
  }
  void AddHex(uintptr_t v) {
    Add("0x");
    char digits[20];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v);
    while (n > 0 && size < sizeof text) text[size++] = digits[--n];
  }
};

// "[Thu Jan  2 15:04:05 2025] " from seconds since 1970 (local time by the
// offset taken at installation; localtime is not async-signal-safe).
void AddTimeStamp(Line* line, int64_t t) {
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t days = t / 86400, secs = t % 86400;
  if (secs < 0) secs += 86400, --days;
  const char* weekday = kDays[((days % 7) + 7) % 7];
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  line->Add("[");
  line->Add(weekday);
  line->Add(" ");
  line->Add(kMonths[month - 1]);
  line->Add(" ");
  line->AddDecimal(static_cast<uint64_t>(day), 2, ' ');
  line->Add(" ");
  line->AddDecimal(static_cast<uint64_t>(secs / 3600), 2);
  line->Add(":");
  line->AddDecimal(static_cast<uint64_t>(secs / 60 % 60), 2);
  line->Add(":");
  line->AddDecimal(static_cast<uint64_t>(secs % 60), 2);
  line->Add(" ");
  line->AddDecimal(static_cast<uint64_t>(year));
  line->Add("] ");
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (g_log.fd >= 0) {
    Line line;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    AddTimeStamp(&line, static_cast<int64_t>(now.tv_sec) + g_log.utc_offset);
    line.Add(g_log.head);
    line.AddDecimal(static_cast<uint64_t>(sig));
    line.Add(g_log.middle);
    line.AddHex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
    line.Add("\n");
    WriteAll(g_log.fd, line.text, line.size);
    void* frames[kBacktraceFrames];
    const int n = backtrace(frames, kBacktraceFrames);
    backtrace_symbols_fd(frames, n, g_log.fd);
  }
  const int slot = g_rename_slot;
  if (slot >= 0) rename(g_renames[slot].from, g_renames[slot].to);
  // SA_RESETHAND has put the default action back. A fault happens again
  // when the handler returns; a signal sent by a process is sent again.
  if (!info || info->si_code <= 0) raise(sig);
  errno = saved_errno;
}

void CopyText(char* out, const std::string& text) {
  const size_t n = text.size() < kTextLimit - 1 ? text.size() : kTextLimit - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

void SetCrashRename(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty() || from.size() >= sizeof(CrashRename::from) ||
      to.size() >= sizeof(CrashRename::to)) {
    g_rename_slot = -1;
    return;
  }
  const int slot = g_rename_slot == 0 ? 1 : 0;
  std::memcpy(g_renames[slot].from, from.c_str(), from.size() + 1);
  std::memcpy(g_renames[slot].to, to.c_str(), to.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_rename_slot = slot;
}

bool AddCrashLogger(const std::string& log_file, const std::string& head, const std::string& middle) {
  const int fd = open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // backtrace() loads its unwinder on first use; that must not happen
  // inside a handler.
  void* warm[1];
  backtrace(warm, 1);
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);

  // Handlers are off while the texts change.
  struct sigaction off {};
  off.sa_handler = SIG_DFL;
  for (int sig : kFatalSignals) sigaction(sig, &off, nullptr);
  const int old_fd = g_log.fd;
  g_log.fd = fd;
  CopyText(g_log.head, head);
  CopyText(g_log.middle, middle);
  g_log.utc_offset = local.tm_gmtoff;
  if (old_fd >= 0) close(old_fd);

  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof g_alt_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
  return true;
}

}  // namespace platform
