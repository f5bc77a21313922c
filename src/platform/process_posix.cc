#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/child_process_posix.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sysfs_text.h"

extern char** environ;

namespace fs = std::filesystem;

namespace platform {
namespace {

bool LooksLikeWindowsPath(std::string_view p) {
  return (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') ||
         p.find('\\') != std::string_view::npos;
}

// A program or folder given as a Windows path or an absolute host path.
fs::path ToHost(std::string_view path, const fs::path& relative_base) {
  if (!path.empty() && path[0] == '/') return fs::path(path);
  if (LooksLikeWindowsPath(path)) return HostPath(path);
  return relative_base / fs::path(path);
}

// Children that nobody waits for are reaped later, so they do not linger as
// zombies. g_unwaited_mu guards g_unwaited.
std::mutex g_unwaited_mu;
std::vector<pid_t> g_unwaited;

void ReapUnwaited() {
  std::lock_guard<std::mutex> lock(g_unwaited_mu);
  std::erase_if(g_unwaited, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return 1;
  switch (WTERMSIG(status)) {
    case SIGSEGV:
    case SIGBUS: return 0xC0000005u;
    case SIGILL: return 0xC000001Du;
    case SIGFPE: return 0xC0000094u;
    case SIGINT: return 0xC000013Au;
    case SIGABRT: return 3u;
    default: return 1u;
  }
}

// The environment for a child: this process's, with VELNORA_PREFIX naming
// this prefix even when it was only the default here.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "VELNORA_PREFIX=", 15) != 0) env.emplace_back(*e);
  }
  env.push_back("VELNORA_PREFIX=" + PrefixDir().string());
  return env;
}

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// env with the extra entries, each replacing an entry of the same name.
std::vector<std::string> WithExtras(std::vector<std::string> env, const ChildExtras& extras) {
  for (const std::string& extra : extras.env) {
    const std::string_view key = std::string_view(extra).substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(key); });
    env.push_back(extra);
  }
  return env;
}

// Starts host program path with argv in cwd (may be empty). Returns a
// Windows error; *pid on success.
long Spawn(const fs::path& path, std::vector<std::string> argv, const fs::path& cwd, const ChildExtras& extras,
           pid_t* pid) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (extras.output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, extras.output_fd, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Only the standard descriptors cross over, as a Windows child gets no
  // handles it did not ask for.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> env = WithExtras(ChildEnvironment(), extras);
  std::vector<char*> cargv = CStrings(argv);
  std::vector<char*> cenv = CStrings(env);
  // glibc reports a failing exec (and a failing chdir) as the return value.
  const int rc = posix_spawn(pid, path.c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? kErrorSuccess : ErrnoToWinError(rc);
}

// Who a program started as the session's user runs as.
struct ChildIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string name, home = "/", shell = "/bin/sh";
};

// The session's user when this process is elevated and that user is not
// root; read here, before a fork, since the child may only make system calls.
std::optional<ChildIdentity> SessionUserIdentity() {
  if (!IsElevated()) return std::nullopt;
  const uint32_t uid = SessionUserId();
  if (uid == 0) return std::nullopt;
  ChildIdentity id;
  id.uid = uid;
  id.gid = uid;
  passwd pw {};
  passwd* found = nullptr;
  std::vector<char> buf(1 << 14);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) {
    id.gid = pw.pw_gid;
    id.name = pw.pw_name ? pw.pw_name : "";
    if (pw.pw_dir && *pw.pw_dir) id.home = pw.pw_dir;
    if (pw.pw_shell && *pw.pw_shell) id.shell = pw.pw_shell;
    int n = 32;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
      groups.resize(static_cast<size_t>(n));
      if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) n = 0;
    }
    groups.resize(static_cast<size_t>(std::max(n, 0)));
    id.groups = std::move(groups);
  }
  if (id.groups.empty()) id.groups = {id.gid};
  return id;
}

// The clean environment of a program started as the session's user.
std::vector<std::string> UserEnvironment(const ChildIdentity& id) {
  static constexpr std::string_view kKept[] = {"DISPLAY",         "WAYLAND_DISPLAY",     "XAUTHORITY",
                                               "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE",
                                               "XDG_CURRENT_DESKTOP", "LANG", "LANGUAGE", "TZ"};
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool kept = std::find(std::begin(kKept), std::end(kKept), name) != std::end(kKept) ||
                      name.starts_with("LC_") || (name.starts_with("VELNORA_") && name != "VELNORA_PREFIX");
    if (kept) env.emplace_back(entry);
  }
  env.push_back("HOME=" + id.home);
  env.push_back("USER=" + id.name);
  env.push_back("LOGNAME=" + id.name);
  env.push_back("SHELL=" + id.shell);
  env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  env.push_back("VELNORA_PREFIX=" + PrefixDir().string());
  return env;
}

// Starts path as the user id names, in cwd (the user's home, else "/", when
// empty), with env. fork and exec: posix_spawn cannot change the user. The
// child makes only system calls; an exec failure comes back through a pipe.
long SpawnAsUser(const ChildIdentity& id, const fs::path& path, std::vector<std::string> argv,
                 std::vector<std::string> env, const fs::path& cwd, int output_fd, pid_t* pid) {
  std::vector<char*> cargv = CStrings(argv);
  std::vector<char*> cenv = CStrings(env);
  const std::string dir = cwd.empty() ? id.home : cwd.string();
  const bool home = cwd.empty();
  const int null_fd = output_fd >= 0 ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  if (output_fd >= 0 && null_fd < 0) return ErrnoToWinError(errno);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    if (null_fd >= 0) close(null_fd);
    return ErrnoToWinError(err);
  }
  const pid_t child = fork();
  if (child == 0) {
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (output_fd >= 0 && (dup2(output_fd, 1) < 0 || dup2(null_fd, 2) < 0)) _exit(127);
    // Only the standard descriptors cross over (the report pipe closes on exec).
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    int err = 0;
    if (setgroups(id.groups.size(), id.groups.data()) != 0 || setgid(id.gid) != 0 || setuid(id.uid) != 0) {
      err = errno;
    } else if (chdir(dir.c_str()) != 0 && (!home || chdir("/") != 0)) {
      err = errno;
    } else {
      execve(path.c_str(), cargv.data(), cenv.data());
      err = errno;
    }
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  if (null_fd >= 0) close(null_fd);
  if (child < 0) {
    const int err = errno;
    close(report[0]);
    return ErrnoToWinError(err);
  }
  int err = 0;
  ssize_t n;
  while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    waitpid(child, nullptr, 0);
    return ErrnoToWinError(err);
  }
  *pid = child;
  return kErrorSuccess;
}


// Empty when the file cannot be read (the process it describes has ended).
std::string ReadFile(const std::string& path) { return ReadWholeFile(path).value_or(std::string()); }

// True for a process that has ended but is not yet reaped (state Z or X).
bool IsZombie(const std::string& proc_dir) {
  const std::string stat = ReadFile(proc_dir + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;  // gone already
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

std::mutex g_args_mu;  // guards g_args while it is filled
std::vector<std::string> g_args;
bool g_args_set = false;

}  // namespace

long StartChild(const fs::path& path, std::vector<std::string> argv, const fs::path& cwd, StartAs as,
                const ChildExtras& extras, pid_t* pid) {
  if (as == StartAs::kSessionUser) {
    if (const std::optional<ChildIdentity> id = SessionUserIdentity()) {
      return SpawnAsUser(*id, path, std::move(argv), WithExtras(UserEnvironment(*id), extras), cwd,
                         extras.output_fd, pid);
    }
  }
  return Spawn(path, std::move(argv), cwd, extras, pid);
}

uint32_t WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return ExitCodeOf(status);
}

StartResult ShellOpen(std::string_view program, std::string_view parameters, std::string_view working_dir,
                      bool wait, StartAs as) {
  ReapUnwaited();
  StartResult result;
  std::error_code ec;
  fs::path cwd;
  if (!working_dir.empty()) {
    cwd = ToHost(working_dir, fs::current_path(ec));
    if (!fs::is_directory(cwd, ec)) {
      result.error = kErrorDirectory;
      return result;
    }
  }
  if (program.empty()) {
    result.error = kErrorFileNotFound;
    return result;
  }
  const fs::path host = ToHost(program, cwd.empty() ? fs::current_path(ec) : cwd);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    result.error = ErrnoToWinError(errno);
    return result;
  }
  if (S_ISDIR(st.st_mode)) {
    result.error = kErrorAccessDenied;
    return result;
  }
  std::vector<std::string> argv = SplitParameters(parameters);
  argv.insert(argv.begin(), LooksLikeWindowsPath(program) ? std::string(program) : WindowsPath(host));
  pid_t pid = -1;
  result.error = StartChild(host, std::move(argv), cwd, as, {}, &pid);
  if (result.error != kErrorSuccess) return result;
  result.pid = pid;
  if (wait) {
    result.exit_code = WaitChild(pid);
  } else {
    std::lock_guard<std::mutex> lock(g_unwaited_mu);
    g_unwaited.push_back(pid);
  }
  return result;
}

long OpenUrl(std::string_view url) {
  ReapUnwaited();
  if (!IsWebAddress(url)) return kErrorNoAssociation;
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  fs::path opener;
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir[0] != '/') continue;  // relative PATH entries are not trusted
    const fs::path candidate = fs::path(dir) / "xdg-open";
    if (::access(candidate.c_str(), X_OK) == 0) {
      opener = candidate;
      break;
    }
  }
  if (opener.empty()) return kErrorNoAssociation;
  pid_t pid = -1;
  const long err = StartChild(opener, {"xdg-open", std::string(url)}, {}, StartAs::kSessionUser, {}, &pid);
  if (err != kErrorSuccess) return err;
  std::lock_guard<std::mutex> lock(g_unwaited_mu);
  g_unwaited.push_back(pid);
  return kErrorSuccess;
}

namespace {

fs::path Comparable(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

bool IsUnder(const fs::path& path, const fs::path& folder) {
  const std::string p = path.string();
  const std::string f = folder.string();
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && (f == "/" || p[f.size()] == '/');
}

// Another user sets their processes' environment as they like, so the
// prefix it names proves nothing: such a process counts only when its
// program is a file this machine could have installed, inside the prefix
// or one of its drives (Z:, the whole host, aside) and owned by root or by
// this process's user. One whose program cannot be read does not count.
bool ProgramOfThisMachine(const std::string& proc_dir, const std::vector<fs::path>& machine_folders) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink(proc_dir + "/exe", ec);
  if (ec || exe.empty()) return false;
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid())) {
    return false;  // gone, replaced (" (deleted)"), or another user's file
  }
  return std::any_of(machine_folders.begin(), machine_folders.end(),
                     [&exe](const fs::path& folder) { return IsUnder(exe, folder); });
}

// The prefix and the targets of its drives but Z:, resolved.
std::vector<fs::path> MachineFolders(const fs::path& ours) {
  std::vector<fs::path> folders{ours};
  for (const char letter : DriveLetters()) {
    const fs::path target = letter == 'Z' ? fs::path() : DriveTarget(letter);
    if (!target.empty() && target != "/") folders.push_back(target);
  }
  return folders;
}

// The prefix is the emulated machine: a process belongs to it when it was
// started with the same prefix. The calling process always counts (its
// environment file shows the start-up environment, and a test may have
// switched prefixes since).
bool OnThisMachine(const std::string& proc_dir, const fs::path& ours, const std::vector<fs::path>& machine_folders) {
  if (proc_dir == "/proc/" + std::to_string(getpid())) return true;
  struct stat owner {};
  if (::stat(proc_dir.c_str(), &owner) != 0) return false;  // ended
  if (owner.st_uid != geteuid() && !ProgramOfThisMachine(proc_dir, machine_folders)) return false;
  const std::optional<std::string> environ_file = ReadWholeFile(proc_dir + "/environ");
  // A process of another user whose environment this one cannot read (and
  // whose program is this machine's) counts, as a snapshot on Windows sees
  // it; one that has ended does not.
  if (!environ_file) return errno == EACCES || errno == EPERM;
  const std::string& raw = *environ_file;
  std::vector<std::pair<std::string, std::string>> vars;
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    const std::string entry = raw.substr(start, end - start);
    if (const size_t eq = entry.find('='); eq != std::string::npos) vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    start = end + 1;
  }
  std::error_code ec;
  const fs::path cwd = fs::read_symlink(proc_dir + "/cwd", ec);
  const fs::path theirs = PrefixOfEnvironment(
      [&vars](const char* name) -> const char* {
        for (const auto& [k, v] : vars) {
          if (k == name) return v.c_str();
        }
        return nullptr;
      },
      ec ? fs::path("/") : cwd);
  return Comparable(theirs) == ours;
}

}  // namespace

std::vector<std::string> RunningImageNames() {
  ReapUnwaited();
  const fs::path ours = Comparable(PrefixDir());
  const std::vector<fs::path> machine_folders = MachineFolders(ours);
  std::vector<std::string> names;
  DIR* proc = opendir("/proc");
  if (!proc) return names;
  while (const dirent* e = readdir(proc)) {
    if (!std::all_of(e->d_name, e->d_name + std::strlen(e->d_name), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const std::string dir = std::string("/proc/") + e->d_name;
    if (IsZombie(dir) || !OnThisMachine(dir, ours, machine_folders)) continue;
    char buf[4096];
    const ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    std::string name;
    if (n > 0) {
      std::string target(buf, static_cast<size_t>(n));
      const std::string deleted = " (deleted)";
      if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
        target.resize(target.size() - deleted.size());
      }
      name = fs::path(target).filename().string();
    } else {
      // Processes of other users and kernel threads: the short command name.
      name = ReadFile(dir + "/comm");
      while (!name.empty() && name.back() == '\n') name.pop_back();
    }
    if (!name.empty()) names.push_back(std::move(name));
  }
  closedir(proc);
  return names;
}

bool IsProcessRunning(std::string_view image_name) {
  const std::string wanted = base::ToLower(image_name);
  for (const std::string& name : RunningImageNames()) {
    if (base::ToLower(name) == wanted) return true;
  }
  return false;
}

int CurrentProcessId() { return static_cast<int>(getpid()); }
int CurrentThreadId() { return static_cast<int>(gettid()); }

const std::vector<std::string>& ProcessArgs() {
  std::lock_guard<std::mutex> lock(g_args_mu);
  if (!g_args_set) {
    const std::string raw = ReadFile("/proc/self/cmdline");
    size_t start = 0;
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      g_args.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    g_args_set = true;
  }
  return g_args;
}

void SetProcessArgs(int argc, char** argv) {
  std::lock_guard<std::mutex> lock(g_args_mu);
  g_args.assign(argv, argv + argc);
  g_args_set = true;
}

std::string ModuleHostPath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string ModuleFileName() {
  const std::string host = ModuleHostPath();
  return host.empty() ? std::string() : WindowsPath(host);
}

bool IsElevated() { return geteuid() == 0; }

uint32_t SessionUserId() {
  if (!IsElevated()) return geteuid();
  // 4294967295 is the unset login uid.
  const auto user = [](std::string text) -> std::optional<uint32_t> {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const unsigned long long value = std::stoull(text);
    if (value >= 4294967295ULL) return std::nullopt;
    return static_cast<uint32_t>(value);
  };
  for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
    const char* value = std::getenv(name);
    if (const auto uid = user(value ? value : "")) return *uid;
  }
  return user(ReadFile("/proc/self/loginuid")).value_or(0);
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t TickCountMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace platform
