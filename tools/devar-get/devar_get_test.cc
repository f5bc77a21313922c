// devar-get as a person runs it: --help names every option, and a server that
// goes silent or never answers ends the download within the limits given on
// the command line instead of holding it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "devar/result.h"
#include "tests/support/devar_runs.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs devar-get with args; its exit code (-1 when it had to be killed) and
// its output.
int RunDevarGet(const std::vector<std::string>& args, std::string* out, int limit_seconds = 120) {
  std::vector<std::string> argv = {"devar-get"};
  argv.insert(argv.end(), args.begin(), args.end());
  const test::ProgramResult r = test::RunProgram(argv, {}, limit_seconds);
  *out = r.out + r.err;
  return r.exit_code;
}

TEST(DevarGet, HelpListsEveryOption) {
  test::TempPrefix prefix;
  std::string out;
  ASSERT_EQ(RunDevarGet({"--help"}, &out), 0);
  for (const char* option : {"--threads N", "--cache BYTES", "--max-speed B/s", "--slice-size BYTES",
                             "--hash TYPE:VALUE", "--ca FILE", "--connect-timeout SECS", "--stall-seconds SECS",
                             "--quiet", "--help"}) {
    EXPECT_NE(out.find(std::string("  ") + option), std::string::npos) << option << " missing from:\n" << out;
  }
  EXPECT_EQ(RunDevarGet({"--stall-seconds", "soon", "u", "t"}, &out), 2) << "a bad value is refused";
}

// A loopback port that takes connections into its backlog and never answers.
class SilentPort {
 public:
  SilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Short limits on the command line; each case would wait far longer (or
// for ever) without them.
TEST(DevarGet, SilentServersEndTheDownloadWithinTheGivenLimits) {
  test::TempPrefix prefix;
  test::Devserver server;
  ASSERT_TRUE(server.ok());
  SilentPort silent;
  ASSERT_GT(silent.port(), 0);
  const std::string data = devar::testing::RandomBytes(1 << 20, 3);
  server.PutFile("pkg.bin", data);
  struct Case {
    const char* name;
    std::string url;
    devar::Result result;
  } cases[] = {
      // Headers and 1000 bytes, then silence on the first connection: cut,
      // retried, complete.
      {"first connection stalls", server.FileUrl("pkg.bin", "stall_after=1000&stall_count=1&stall_ms=600000"),
       devar::Result::SUCCESSED},
      // ... on every connection: three cuts, then the slice has failed.
      {"every connection stalls", server.FileUrl("pkg.bin", "stall_after=1000&stall_ms=600000"),
       devar::Result::SLICE_DOWNLOAD_FAILED},
      // The TLS handshake never starts: the probe gives up twice.
      {"no answer at all", "https://127.0.0.1:" + std::to_string(silent.port()) + "/files/pkg.bin",
       devar::Result::FETCH_FILE_INFO_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = prefix.dir() / "pkg.bin";
    for (const char* suffix : {"", ".temp", ".dvindex"}) fs::remove(target.string() + suffix);
    std::string out;
    const auto start = Clock::now();
    const int code = RunDevarGet(
        {"--ca", server.ca(), "--connect-timeout", "2", "--stall-seconds", "1", c.url, target.string()}, &out, 60);
    EXPECT_EQ(code, static_cast<int>(c.result)) << out;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60)) << "the silence was waited out";
    if (c.result == devar::Result::SUCCESSED) {
      EXPECT_TRUE(devar::testing::ReadFile(target) == data);
    }
  }
}

}  // namespace
