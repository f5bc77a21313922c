// The crash logger on Windows: an unhandled-exception filter that appends
// the crash line and the return addresses of the faulting thread's stack
// (each with its module and the offset in it), then lets the exception take
// its course (the process ends and Windows Error Reporting sees it).
// Everything the filter needs is prepared when it is installed; it
// allocates nothing.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/crash_logger.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

constexpr size_t kTextLimit = 256;
constexpr int kBacktraceFrames = 16;

struct CrashLog {
  HANDLE file = INVALID_HANDLE_VALUE;
  char head[kTextLimit] = {};
  char middle[kTextLimit] = {};
};
CrashLog g_log;

// The rename done at a crash, in two slots (see SetCrashRename).
struct CrashRename {
  std::wstring from;
  std::wstring to;
};
CrashRename g_renames[2];
volatile LONG g_rename_slot = -1;

void CopyText(char* out, const std::string& text) {
  const size_t n = text.size() < kTextLimit - 1 ? text.size() : kTextLimit - 1;
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

void Write(const char* text, int size) {
  DWORD n = 0;
  if (size > 0) WriteFile(g_log.file, text, static_cast<DWORD>(size), &n, nullptr);
}

// One return address: "  0x<address> (<module file>+0x<offset>)", the
// offset from the start of the module that holds it, so that the line can
// be resolved against that module's map file; "  0x<address>" alone when no
// module holds it. Uses the stack only.
int FrameLine(void* frame, char* line, size_t size) {
  const auto address = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frame));
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH];
  DWORD length = 0;
  if (frame && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(frame), &module)) {
    length = GetModuleFileNameW(module, path, MAX_PATH);
  }
  if (length == 0 || length >= MAX_PATH) return snprintf(line, size, "  0x%llx\n", address);
  DWORD start = length;
  while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/') --start;
  char name[MAX_PATH * 3];
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, path + start, static_cast<int>(length - start), name,
                                        static_cast<int>(sizeof name - 1), nullptr, nullptr);
  name[bytes > 0 ? bytes : 0] = '\0';
  return snprintf(line, size, "  0x%llx (%s+0x%llx)\n", address, name,
                  address - static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(module)));
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  if (g_log.file == INVALID_HANDLE_VALUE || !info || !info->ExceptionRecord) return EXCEPTION_CONTINUE_SEARCH;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  SYSTEMTIME t;
  GetLocalTime(&t);
  char line[1024];
  int n = snprintf(line, sizeof line, "[%s %s %2u %02u:%02u:%02u %u] %s%lu%s0x%llx\n", kDays[t.wDayOfWeek % 7],
                   kMonths[(t.wMonth + 11) % 12], t.wDay, t.wHour, t.wMinute, t.wSecond, t.wYear, g_log.head,
                   static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode), g_log.middle,
                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress)));
  Write(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
  void* frames[kBacktraceFrames];
  const USHORT count = RtlCaptureStackBackTrace(0, kBacktraceFrames, frames, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    n = FrameLine(frames[i], line, sizeof line);
    Write(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
  }
  FlushFileBuffers(g_log.file);
  const LONG slot = g_rename_slot;
  if (slot >= 0) MoveFileExW(g_renames[slot].from.c_str(), g_renames[slot].to.c_str(), MOVEFILE_REPLACE_EXISTING);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void SetCrashRename(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) {
    InterlockedExchange(&g_rename_slot, -1);
    return;
  }
  const LONG slot = g_rename_slot == 0 ? 1 : 0;
  g_renames[slot] = {Widen(from), Widen(to)};
  InterlockedExchange(&g_rename_slot, slot);
}

bool AddCrashLogger(const std::string& log_file, const std::string& head, const std::string& middle) {
  HANDLE file = CreateFileW(Widen(log_file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (g_log.file != INVALID_HANDLE_VALUE) CloseHandle(g_log.file);
  g_log.file = file;
  CopyText(g_log.head, head);
  CopyText(g_log.middle, middle);
  SetUnhandledExceptionFilter(OnUnhandledException);
  return true;
}

}  // namespace platform
