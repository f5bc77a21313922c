// Processes on Windows: ShellExecuteExW for programs and URLs, a ToolHelp
// snapshot for the running image names, the process token for elevation.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#undef GetCommandLine  // ours is platform::GetCommandLine

#include <mutex>

#include "base/ascii.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

std::mutex args_mu;  // guards the argv cache below
std::vector<std::string>* args_cache = nullptr;

}  // namespace

StartResult ShellOpen(std::string_view program, std::string_view parameters, std::string_view working_dir,
                      bool wait) {
  StartResult r;
  const std::wstring file = Widen(program), params = Widen(parameters), dir = Widen(working_dir);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // No error boxes: the caller reports start errors itself.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = params.empty() ? nullptr : params.c_str();
  info.lpDirectory = dir.empty() ? nullptr : dir.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    r.error = static_cast<long>(GetLastError());
    if (r.error == 0) r.error = kErrorFileNotFound;
    return r;
  }
  if (!info.hProcess) return r;  // handed to a running program (a document)
  r.pid = static_cast<int>(GetProcessId(info.hProcess));
  if (wait) {
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    r.exit_code = code;
  }
  CloseHandle(info.hProcess);
  return r;
}

long OpenUrl(std::string_view url) {
  const auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc > 32) return kErrorSuccess;
  if (rc == SE_ERR_NOASSOC || rc == SE_ERR_ASSOCINCOMPLETE) return kErrorNoAssociation;
  return static_cast<long>(rc);
}

std::vector<std::string> RunningImageNames() {
  std::vector<std::string> names;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) names.push_back(Narrow(e.szExeFile));
  CloseHandle(snap);
  return names;
}

bool IsProcessRunning(std::string_view image_name) {
  for (const std::string& n : RunningImageNames())
    if (base::EqualsIgnoreCase(n, image_name)) return true;
  return false;
}

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }
int CurrentThreadId() { return static_cast<int>(GetCurrentThreadId()); }

// The C runtime's argv is in the ANSI code page; the UTF-16 command line
// keeps every character, so main's own argv is read from there.
const std::vector<std::string>& ProcessArgs() {
  std::lock_guard<std::mutex> lock(args_mu);
  if (!args_cache) {
    args_cache = new std::vector<std::string>;
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(::GetCommandLineW(), &n);
    for (int i = 0; argv && i < n; ++i) args_cache->push_back(Narrow(argv[i]));
    LocalFree(argv);
  }
  return *args_cache;
}

void SetProcessArgs(int argc, char** argv) {
  if (argv == __argv) {
    ProcessArgs();
    return;
  }
  // Arguments made by the program itself are UTF-8 already.
  std::lock_guard<std::mutex> lock(args_mu);
  if (!args_cache) args_cache = new std::vector<std::string>;
  args_cache->assign(argv, argv + argc);
}

std::string ModuleHostPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string ModuleFileName() { return ModuleHostPath(); }

bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated;
}

// The Local\ namespace belongs to the logon session on Windows.
uint32_t SessionUserId() {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return session;
}

void SleepMs(uint32_t ms) { Sleep(ms); }

uint64_t TickCountMs() { return GetTickCount64(); }

}  // namespace platform
