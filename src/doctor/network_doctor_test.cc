// Each verdict of the network doctor from a real fault on loopback: a name
// that cannot resolve, a closed port, a port that never answers, devservers
// with an unknown CA, a certificate for another name, an expired one, one
// not yet valid by our clock while the server's Date is two days ahead, error
// statuses, proxies that are down, ask for credentials, answer with a page or
// present their own certificate, and download folders that are full or
// cannot be written (also by an ordinary user, in a child process that
// dropped root).
#include "doctor/network_doctor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/connect_proxy.h"
#include "tests/support/devserver.h"

namespace doctor {
namespace {

namespace fs = std::filesystem;

// A loopback listener. With an answer it reads each request's head and
// sends the answer; without, it never accepts (a port that stays silent).
class Listener {
 public:
  explicit Listener(std::string answer = "", bool close_now = false) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    if (close_now) {
      close(fd_);
      fd_ = -1;
    } else if (!answer_.empty()) {
      thread_ = std::thread([this] { Serve(); });
    }
  }
  ~Listener() {
    stop_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    while (!stop_) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      [[maybe_unused]] const ssize_t sent = send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::string answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Row {
  const char* what;
  std::string expected;
  Checkup checkup;
};

TEST(NetworkDoctor, EachFaultGetsItsVerdict) {
  test::Devserver good;
  test::Devserver wrong_name({"--server-cert", "wrong_name"});
  test::Devserver expired({"--server-cert", "expired"});
  test::Devserver ahead({"--server-cert", "not_yet_valid", "--date-offset", "172800"}, true);
  ASSERT_TRUE(good.ok() && wrong_name.ok() && expired.ok() && ahead.ok());
  good.PutFile("pkg.7z", std::string(100000, 'x'));
  const Listener closed("", true);
  const Listener silent;
  const Listener asks_credentials(
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"
      "Content-Length: 0\r\n\r\n");
  const std::string page = "<html><body>This download is blocked by policy.</body></html>";
  const Listener answers_a_page("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(page.size()) + "\r\n\r\n" + page);
  // A proxy that tunnels every CONNECT to a server whose CA we do not trust:
  // the certificate the client sees is the proxy's.
  test::ConnectProxy inspecting(good.port());
  ASSERT_GT(inspecting.port(), 0);
  const std::string inspecting_proxy = "http://127.0.0.1:" + std::to_string(inspecting.port());

  const fs::path tmp = fs::temp_directory_path() / ("doctor-test-" + std::to_string(getpid()));
  fs::create_directories(tmp / "downloads");
  std::ofstream(tmp / "a-file") << "x";

  const std::string pkg = "/files/pkg.7z";
  // url, proxy, extra CA, folder, needed bytes, received bytes, budget
  auto at = [](std::string url, std::string proxy = "", std::string ca = "", std::string folder = "",
               int64_t needed = 0, int64_t received = -1, int32_t budget = 5000) {
    Checkup c;
    c.url = std::move(url);
    c.proxy = std::move(proxy);
    c.ca_file = std::move(ca);
    c.folder = std::move(folder);
    c.needed_bytes = needed;
    c.received_bytes = received;
    c.budget_ms = budget;
    return c;
  };
  const std::string downloads = (tmp / "downloads").string();
  const Row rows[] = {
      {"a name that does not resolve", "dns", at("https://velnora-doctor.invalid/files/pkg.7z")},
      {"a closed port", "refused", at("https://127.0.0.1:" + std::to_string(closed.port()) + pkg)},
      {"a port that never answers", "timeout",
       at("https://127.0.0.1:" + std::to_string(silent.port()) + pkg, "", "", "", 0, -1, 1500)},
      {"a certificate of an unknown CA", "tls_untrusted", at(good.https_base() + pkg)},
      {"a certificate for another name", "tls_name", at(wrong_name.https_base() + pkg, "", wrong_name.ca())},
      {"an expired certificate", "tls_expired", at(expired.https_base() + pkg, "", expired.ca())},
      {"not yet valid by our clock, the server's Date two days ahead", "clock",
       at(ahead.https_base() + pkg, "", ahead.ca())},
      {"a missing file", "http_404", at(good.https_base() + "/files/missing.7z", "", good.ca())},
      {"a server error", "http_500", at(good.https_base() + pkg + "?fail_nth=1&fail_times=1000", "", good.ca())},
      {"a proxy that is down", "proxy", at(good.https_base() + pkg, closed.base(), good.ca())},
      {"a proxy that wants credentials", "proxy_auth", at(good.https_base() + pkg, asks_credentials.base(), good.ca())},
      {"a proxy that answers with a page", "intercepted",
       at(ahead.http_base() + pkg, answers_a_page.base(), "", "", 0, static_cast<int64_t>(page.size()))},
      {"a proxy with its own certificate", "intercepted", at(good.https_base() + pkg, inspecting_proxy)},
      {"a full disk", "disk_full", at(good.https_base() + pkg, "", good.ca(), downloads, int64_t{1} << 60)},
      {"a folder that cannot be made", "disk_denied",
       at(good.https_base() + pkg, "", good.ca(), (tmp / "a-file" / "downloads").string())},
      {"nothing wrong", "none", at(good.https_base() + pkg, "", good.ca(), downloads, 100000)},
  };
  for (const Row& row : rows) {
    const auto start = std::chrono::steady_clock::now();
    const Verdict v = Diagnose(row.checkup);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-62s %-14s %5lld ms  %s\n", row.what, v.code.c_str(), static_cast<long long>(ms), v.facts.c_str());
    EXPECT_EQ(v.code, row.expected) << row.what << ": " << v.facts;
    EXPECT_FALSE(v.advice.empty()) << row.what;
    EXPECT_LE(ms, row.checkup.budget_ms + 1000) << row.what;
  }
  EXPECT_TRUE(fs::is_empty(tmp / "downloads")) << "the write test left its file";
  fs::remove_all(tmp);
}

constexpr uid_t kUser = 61020;  // an ordinary user without an account

// What Diagnose finds for one checkup when run by kUser: a child process
// drops root (the tests run as root, which no permission stops), runs the
// doctor and writes back the code, the advice and the facts, a line each.
// The child makes no thread before its fork: the caller forks before it
// starts any.
Verdict DiagnoseAsUser(const Checkup& checkup, const fs::path& folder_to_reach) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {"pipe failed", "", ""};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(9);
    // The user reaches the folder (or the one it is to be made in) but may
    // not write it: the permission, not the path, is what stops the doctor.
    if (access(folder_to_reach.c_str(), R_OK | X_OK) != 0) _exit(10);
    const Verdict v = Diagnose(checkup);
    const std::string text = v.code + "\n" + v.advice + "\n" + v.facts + "\n";
    const bool whole = write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(whole ? 0 : 11);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return {"fork failed", "", ""};
  }
  std::string text;
  char buf[4096];
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 30000) > 0) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  kill(pid, SIGKILL);  // a child past its bound
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {"child ended " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)), "", ""};
  }
  Verdict v;
  const size_t a = text.find('\n'), b = text.find('\n', a + 1);
  v.code = text.substr(0, a);
  v.advice = text.substr(a + 1, b - a - 1);
  v.facts = text.substr(b + 1);
  if (!v.facts.empty() && v.facts.back() == '\n') v.facts.pop_back();
  return v;
}

// A download folder root owns with mode 0755 (as an installer made it),
// diagnosed by an ordinary user: the write test is denied. A folder of the
// user's own passes, so the verdict is the closed port's.
TEST(NetworkDoctor, AFolderTheUserMayNotWriteIsDiskDenied) {
  // The closed port is taken before anything starts a thread.
  const Listener closed("", true);
  ASSERT_GT(closed.port(), 0);
  const fs::path tmp = fs::temp_directory_path() / ("doctor-perm-test-" + std::to_string(getpid()));
  fs::create_directories(tmp / "root-owned");
  fs::create_directories(tmp / "users");
  ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
  ASSERT_EQ(chmod((tmp / "root-owned").c_str(), 0755), 0);
  ASSERT_EQ(chown((tmp / "users").c_str(), kUser, kUser), 0);
  struct UserRow {
    const char* what;
    fs::path folder, reached;
    std::string expected;
  };
  const UserRow rows[] = {
      {"a root-owned 0755 download folder", tmp / "root-owned", tmp / "root-owned", "disk_denied"},
      {"a folder to be made in a root-owned 0755 folder", tmp / "root-owned" / "downloads", tmp / "root-owned",
       "disk_denied"},
      {"a folder of the user's own", tmp / "users", tmp / "users", "refused"},
  };
  for (const UserRow& row : rows) {
    Checkup c;
    c.url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/files/pkg.7z";
    c.folder = row.folder.string();
    c.needed_bytes = 1000;
    c.budget_ms = 2000;
    const Verdict v = DiagnoseAsUser(c, row.reached);
    std::printf("%-50s %-12s %s\n", row.what, v.code.c_str(), v.facts.c_str());
    EXPECT_EQ(v.code, row.expected) << row.what << ": " << v.facts;
    EXPECT_EQ(v.advice, AdviceFor(row.expected)) << row.what;
    EXPECT_FALSE(v.advice.empty()) << row.what;
  }
  EXPECT_TRUE(fs::is_empty(tmp / "root-owned")) << "nothing was made where the user may not write";
  EXPECT_TRUE(fs::is_empty(tmp / "users")) << "the write test left its file";
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace doctor
