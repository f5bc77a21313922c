// Processes on Windows: ShellExecuteExW for programs and URLs, the shell's
// token for programs started as the session's user, a ToolHelp snapshot for
// the running image names, the process token for elevation.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <userenv.h>
#undef GetCommandLine  // ours is platform::GetCommandLine

#include <cstring>
#include <mutex>

#include "base/ascii.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

std::mutex args_mu;  // guards the argv cache below
std::vector<std::string>* args_cache = nullptr;

// Waits when asked, then fills the pid and exit code and closes the handle.
void Finish(HANDLE process, bool wait, StartResult* r) {
  r->pid = static_cast<int>(GetProcessId(process));
  if (wait) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    r->exit_code = code;
  }
  CloseHandle(process);
}

// A primary token of the desktop shell's process: the session's user as the
// shell runs, unelevated. Null when the session has no shell (a service's
// session, a server core): then there is no user to hand over to.
HANDLE ShellUserToken() {
  DWORD pid = 0;
  HWND shell = GetShellWindow();
  if (!shell || !GetWindowThreadProcessId(shell, &pid) || pid == 0) return nullptr;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return nullptr;
  HANDLE token = nullptr, primary = nullptr;
  if (OpenProcessToken(process, TOKEN_DUPLICATE, &token)) {
    DuplicateTokenEx(token, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT |
                                TOKEN_ADJUST_SESSIONID,
                     nullptr, SecurityImpersonation, TokenPrimary, &primary);
    CloseHandle(token);
  }
  CloseHandle(process);
  return primary;
}

// The user's own environment block (as a fresh logon gets it) with this
// process's VELNORA_ variables added: nothing else of the elevated
// process's environment reaches the user's program.
std::wstring UserEnvironment(HANDLE token) {
  std::wstring block;
  void* env = nullptr;
  if (CreateEnvironmentBlock(&env, token, FALSE)) {
    for (const wchar_t* p = static_cast<const wchar_t*>(env); *p; p += wcslen(p) + 1)
      if (_wcsnicmp(p, L"VELNORA_", 8) != 0) block.append(p).push_back(L'\0');
    DestroyEnvironmentBlock(env);
  }
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* p = own; *p; p += wcslen(p) + 1)
      if (_wcsnicmp(p, L"VELNORA_", 8) == 0) block.append(p).push_back(L'\0');
    FreeEnvironmentStringsW(own);
  }
  block.push_back(L'\0');
  return block;
}

// CreateProcessWithTokenW with the shell's token: the program runs as the
// session's user, unelevated, in the user's profile folder unless told.
StartResult StartAsShellUser(HANDLE token, const std::wstring& program, const std::wstring& parameters,
                             std::wstring dir, bool wait) {
  StartResult r;
  std::wstring command = L"\"" + program + L"\"";
  if (!parameters.empty()) command += L" " + parameters;
  std::wstring env = UserEnvironment(token);
  if (dir.empty()) {
    DWORD size = 0;
    GetUserProfileDirectoryW(token, nullptr, &size);
    dir.assign(size, L'\0');
    if (size && GetUserProfileDirectoryW(token, dir.data(), &size)) dir.resize(wcslen(dir.c_str()));
    else dir.clear();
  }
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessWithTokenW(token, 0, program.c_str(), command.data(), CREATE_UNICODE_ENVIRONMENT, env.data(),
                               dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    r.error = static_cast<long>(GetLastError());
    if (r.error == 0) r.error = kErrorFileNotFound;
    return r;
  }
  CloseHandle(pi.hThread);
  Finish(pi.hProcess, wait, &r);
  return r;
}

}  // namespace

StartResult ShellOpen(std::string_view program, std::string_view parameters, std::string_view working_dir,
                      bool wait, StartAs as) {
  if (as == StartAs::kSessionUser && IsElevated()) {
    if (HANDLE token = ShellUserToken()) {
      StartResult r = StartAsShellUser(token, Widen(program), Widen(parameters), Widen(working_dir), wait);
      CloseHandle(token);
      return r;
    }
  }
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
  Finish(info.hProcess, wait, &r);
  return r;
}

long OpenUrl(std::string_view url) {
  if (!IsWebAddress(url)) return kErrorNoAssociation;
  // Elevated, the address goes to the session user's shell (explorer opens
  // it with that user's browser), never to a browser running elevated.
  if (IsElevated()) {
    if (HANDLE token = ShellUserToken()) {
      wchar_t windows[MAX_PATH] = {};
      const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
      StartResult r;
      r.error = kErrorFileNotFound;
      if (n > 0 && n < MAX_PATH)
        r = StartAsShellUser(token, std::wstring(windows) + L"\\explorer.exe",
                             Widen(BuildParameters({std::string(url)})), {}, false);
      CloseHandle(token);
      return r.error;
    }
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  const std::wstring file = Widen(url);
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return kErrorSuccess;
  const long error = static_cast<long>(GetLastError());
  return error == ERROR_NO_ASSOCIATION ? kErrorNoAssociation : (error ? error : kErrorFileNotFound);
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

namespace {

// Whether argv is main's: the C runtime's arguments, in the ANSI code page.
// mingw-w64 hands main a copy of __argv, so the pointers differ and the
// strings are compared.
bool IsRuntimeArgv(int argc, char** argv) {
  if (argv == __argv) return true;
  if (argc != __argc || !__argv) return false;
  for (int i = 0; i < argc; ++i) {
    if (!argv[i] || !__argv[i] || std::strcmp(argv[i], __argv[i]) != 0) return false;
  }
  return true;
}

}  // namespace

void SetProcessArgs(int argc, char** argv) {
  // main's own arguments are read again from the wide command line, which
  // keeps every character (a folder or name in Chinese).
  if (IsRuntimeArgv(argc, argv)) {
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
