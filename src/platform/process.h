// Starting programs and asking about processes. A program is started from
// its path and a parameter text, split into arguments by the Windows
// command-line rules; never through a shell. Children inherit VELNORA_PREFIX.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// CommandLineToArgvW: splits a command line by the Windows rules (quotes,
// 2n / 2n+1 backslashes before a quote, "" inside quotes). The first word
// (the program) follows the program-name rule: up to the next blank, or up
// to the closing quote when it starts with one.
std::vector<std::string> SplitCommandLine(std::string_view command_line);
// The same rules for a parameter text that has no program name in front.
// Only blanks and tabs separate arguments; an empty text gives no argument.
std::vector<std::string> SplitParameters(std::string_view parameters);
// The inverse: a parameter text that SplitParameters turns back into args
// (quotes only where needed, backslashes doubled only before a quote).
std::string BuildParameters(const std::vector<std::string>& args);

struct StartResult {
  long error = 0;          // Windows error number of the start; 0 on success
  uint32_t exit_code = 0;  // when waited for
  int pid = 0;
};

// ShellExecuteEx "open" of a program: program is a Windows path (or a host
// path starting with "/"), parameters are split by SplitParameters,
// working_dir (Windows or host path) may be empty. The program gets its
// Windows path as argv[0], the environment of this process (VELNORA_PREFIX
// always set to this prefix) and no descriptor besides 0, 1 and 2.
// Start errors: kErrorFileNotFound / kErrorPathNotFound (missing program),
// kErrorAccessDenied (not executable, a directory), kErrorBadExeFormat (not
// a program the system can run), kErrorDirectory (bad working dir).
// When wait is set, waits without limit and reports the exit code; a
// program ended by a signal reports the code Windows gives the matching
// end: SIGSEGV/SIGBUS 0xC0000005, SIGILL 0xC000001D, SIGFPE 0xC0000094,
// SIGINT 0xC000013A, SIGABRT 3, any other signal (SIGKILL, SIGTERM) 1, the
// code of a process ended from outside.
//
// as: who the program runs as. An elevated process starts what a person
// sees and works with (the store client, the browser, a picker) as the
// session's user (SessionUserId), as the shell starts it unelevated on
// Windows: as root it would run with root's rights over the user's settings,
// themes and plug-ins. Such a program gets a clean environment (the
// display, session bus, locale and the product's VELNORA_ variables; HOME,
// USER, LOGNAME, SHELL of that user; a fixed PATH; nothing like LD_* or
// GTK_MODULES that changes what a program loads) and, without working_dir,
// the user's home as its working folder. Unelevated, or in a root session,
// kSessionUser is this process's user.
enum class StartAs { kThisProcess, kSessionUser };
StartResult ShellOpen(std::string_view program, std::string_view parameters,
                      std::string_view working_dir, bool wait, StartAs as = StartAs::kThisProcess);

// "open" of an http(s) URL with the desktop's handler (xdg-open; on Windows
// the shell's "open"), started as the session's user
// (StartAs::kSessionUser); kErrorNoAssociation when there is none and for
// anything but a web address (a file, another scheme, text that would read
// as an option).
long OpenUrl(std::string_view url);
bool IsWebAddress(std::string_view url);

// Image names (base file names) of the processes running on this machine,
// that is, started in this prefix; processes that have ended but are not
// yet reaped are not listed. Another user's process counts only when its
// program is a file of root's (or of this process's user) inside the
// prefix or its drives: its environment is its user's to forge.
std::vector<std::string> RunningImageNames();
// True when a process whose image name equals name (case-insensitive) runs.
bool IsProcessRunning(std::string_view image_name);

int CurrentProcessId();
// GetCurrentThreadId: the kernel's id of the calling thread.
int CurrentThreadId();

// GetCommandLineW: this process's command line as Windows would show it,
// rebuilt from argv (arguments quoted where needed).
std::string GetCommandLine();
// The process's argv as given; set by SetProcessArgs at start (before other
// threads run). Without that call it is read from /proc/self/cmdline.
const std::vector<std::string>& ProcessArgs();
void SetProcessArgs(int argc, char** argv);

// GetModuleFileName: the running executable as a Windows path.
std::string ModuleFileName();
// Host path of the running executable.
std::string ModuleHostPath();

// True when running with administrator rights (effective uid 0).
bool IsElevated();
// The user whose logon session this process belongs to, the key of the
// Local\ namespace: for an unelevated process its own user; for an
// elevated one the user who elevated it (SUDO_UID, PKEXEC_UID, then the
// login uid), else root (0).
uint32_t SessionUserId();

// For a child that works on nothing of the user's and needs no rights (the
// graphics probe): an elevated process gives them up for good. Its
// environment is emptied first (a variable there could name a driver or
// library to load), then it becomes an account that owns nothing (nobody).
// True when the process is no longer elevated. On Windows, where a process
// cannot give up its own token and the driver is named by the machine's
// registry, nothing changes.
bool DropElevation();

void SleepMs(uint32_t ms);
// Monotonic tick in milliseconds.
uint64_t TickCountMs();

}  // namespace platform
