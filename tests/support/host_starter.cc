// Starts Linux helper programs (the devserver, the collector) for Windows
// test programs running under wine, which cannot start a Linux program and
// keep a handle on it themselves. cmake/windows/wine-run.sh starts one
// starter per test program:
//
//   velnora-host-starter BIN_DIR
//
// It listens on 127.0.0.1 (a free port), prints "listening port=P token=T"
// and serves until its standard input ends (the script that started it is
// gone); then it kills what it started and exits. One connection starts one
// program of BIN_DIR, without a shell:
//
//   client: T\n  N\n  NAME\n ARG1\n ... ARGN-1\n   (N words, NAME first)
//   starter: "p PID\n" (or "e WHY\n" and the connection closes), then the
//            program's standard output as "o LEN\n" + LEN bytes, and at its
//            end "x CODE\n" (CODE, or -SIGNAL when a signal ended it).
//   client: "t\n" sends it SIGTERM, "k\n" SIGKILL; a closed connection
//           kills it.
//
// Its standard error is the starter's, which is the test's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::mutex g_mu;
std::set<pid_t> g_children;  // guarded by g_mu
std::string g_bin_dir;
std::string g_token;

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one line (without its '\n') from a socket; false at the end or on
// a line longer than 64 KiB.
bool ReadLine(int fd, std::string* line) {
  line->clear();
  for (;;) {
    char c;
    const ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    if (line->size() >= 65536) return false;
    line->push_back(c);
  }
}

std::string RandomToken() {
  unsigned char bytes[16] = {};
  FILE* f = std::fopen("/dev/urandom", "rb");
  if (!f || std::fread(bytes, 1, sizeof bytes, f) != sizeof bytes) std::abort();
  std::fclose(f);
  std::string hex;
  char buf[3];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

pid_t Start(const std::vector<std::string>& words, int out_fd) {
  std::vector<std::string> argv = words;
  argv[0] = g_bin_dir + "/" + words[0];
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Default signal handling and mask, whatever the starter's own are.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// One connection: reads the request, starts the program and relays its
// output and end.
void Serve(int conn) {
  std::string line;
  std::vector<std::string> words;
  int count = 0;
  if (ReadLine(conn, &line) && line == g_token && ReadLine(conn, &line)) count = std::atoi(line.c_str());
  for (int i = 0; i < count && i < 1000; ++i) {
    if (!ReadLine(conn, &line)) break;
    words.push_back(line);
  }
  if (count <= 0 || static_cast<int>(words.size()) != count || words[0].empty() ||
      words[0].find('/') != std::string::npos || words[0][0] == '.') {
    SendAll(conn, "e bad request\n");
    close(conn);
    return;
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    SendAll(conn, "e pipe: " + std::string(std::strerror(errno)) + "\n");
    close(conn);
    return;
  }
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    pid = Start(words, out[1]);
    if (pid > 0) g_children.insert(pid);
  }
  close(out[1]);
  if (pid <= 0) {
    SendAll(conn, "e cannot start " + words[0] + "\n");
    close(out[0]);
    close(conn);
    return;
  }
  bool client = SendAll(conn, "p " + std::to_string(pid) + "\n");
  int pipe_fd = out[0];
  std::string command;
  bool exited = false;
  int status = 0;
  while (!exited || pipe_fd >= 0) {
    pollfd fds[2] = {{pipe_fd, POLLIN, 0}, {client ? conn : -1, POLLIN, 0}};
    poll(fds, 2, 50);
    if (pipe_fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[65536];
      const ssize_t n = read(pipe_fd, buf, sizeof buf);
      if (n > 0) {
        client = client && SendAll(conn, "o " + std::to_string(n) + "\n" + std::string(buf, static_cast<size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        close(pipe_fd);
        pipe_fd = -1;
      }
    }
    if (client && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char c;
      const ssize_t n = recv(conn, &c, 1, 0);
      if (n <= 0) {
        client = false;
      } else if (c == '\n') {
        if (command == "t") kill(pid, SIGTERM);
        if (command == "k") kill(pid, SIGKILL);
        command.clear();
      } else if (command.size() < 16) {
        command.push_back(c);
      }
    }
    if (!client && !exited) kill(pid, SIGKILL);
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      std::lock_guard<std::mutex> lock(g_mu);
      g_children.erase(pid);
    }
    // A program that has ended but left its output open to a child of its
    // own is reported as ended after the output it wrote so far.
    if (exited && pipe_fd >= 0 && !(fds[0].revents & POLLIN)) {
      close(pipe_fd);
      pipe_fd = -1;
    }
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  if (client) SendAll(conn, "x " + std::to_string(code) + "\n");
  close(conn);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velnora-host-starter BIN_DIR\n");
    return 2;
  }
  g_bin_dir = argv[1];
  g_token = RandomToken();
  signal(SIGPIPE, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("velnora-host-starter: listen");
    return 1;
  }
  std::printf("listening port=%d token=%s\n", ntohs(addr.sin_port), g_token.c_str());
  std::fflush(stdout);
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[256];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
    if (fds[0].revents & POLLIN) {
      const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn >= 0) std::thread(Serve, conn).detach();
    }
  }
  // The connections' threads may still run: end without unwinding.
  std::lock_guard<std::mutex> lock(g_mu);
  for (pid_t pid : g_children) kill(pid, SIGKILL);
  _exit(0);
}
