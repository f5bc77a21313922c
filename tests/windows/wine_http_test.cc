// The second HTTP stack of the Windows build (WinHTTP) under wine, against
// the Linux devserver on loopback: each case runs velnora-winhttp-probe.exe
// for one exchange and reads what it printed. The devserver's certificate
// names localhost, the name the probe connects by (wine refuses a
// certificate for an IP address).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/connect_proxy.h"
#include "tests/support/devserver.h"
#include "tests/support/devserver_control.h"
#include "tests/support/scoped_env.h"
#include "tests/windows/wine_machine.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint32_t kInvalidParameter = 87, kPathNotFound = 3, kNotEnoughMemory = 8, kCannotConnect = 12029,
                   kNameNotResolved = 12007, kConnectionError = 12030, kRedirectFailed = 12156,
                   kSecureFailure = 12175, kSecureChannelError = 12157, kCancelled = 12017;
const char* kUpdatePath = "/v3/pcqvr_client_update";
const char* kInternetSettings = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A certificate WinHTTP itself refuses fails the send with 12175 on
// Windows, with 12157 (secure channel error) under wine.
bool RefusedCertificate(const json& r) {
  const uint32_t e = r.value("error_code", 0u);
  return e == kSecureFailure || e == kSecureChannelError;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The user's browser proxy settings as Windows keeps them: the
// DefaultConnectionSettings record (version, counter, flags, then the
// proxy, bypass and script texts, each after its length).
std::string ConnectionSettings(const std::string& proxy, const std::string& bypass) {
  auto dword = [](uint32_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%02x,%02x,%02x,%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return std::string(b);
  };
  auto text = [&](const std::string& s) {
    std::string out = dword(static_cast<uint32_t>(s.size()));
    for (unsigned char c : s) {
      char b[8];
      std::snprintf(b, sizeof b, ",%02x", c);
      out += b;
    }
    return out;
  };
  const uint32_t flags = proxy.empty() ? 0x1 : 0x3;  // direct, and the named proxy
  return "hex:" + dword(0x46) + "," + dword(1) + "," + dword(flags) + "," + text(proxy) + "," + text(bypass) + "," +
         text("") + "," + dword(0) + "," + dword(0);
}

class WineHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::WindowsBinDir() / "velnora-winhttp-probe.exe"))
        << "no Windows build in " << test::WindowsBinDir() << " (./dev build windows)";
    ASSERT_TRUE(server_.ok());
    machine_.Clean();
    std::error_code ec;
    fs::remove_all(machine_.Host(kWork), ec);
    fs::create_directories(machine_.Host(kWork));
    machine_.Put(test::WindowsBinDir() / "velnora-winhttp-probe.exe", "velnora-winhttp-probe.exe");
    ca_ = machine_.Put(server_.ca(), "ca.pem");
    SetUserProxy("", "");
  }
  void TearDown() override { SetUserProxy("", ""); }

  // https://localhost:<port><path>
  std::string Url(const std::string& path) const { return "https://localhost:" + std::to_string(server_.port()) + path; }
  std::string Target(const std::string& name) const { return std::string(kWork) + "\\" + name; }
  fs::path HostTarget(const std::string& name) const { return machine_.Host(Target(name)); }

  // The service at localhost, its CA trusted, then the given settings.
  std::vector<std::string> Settings(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"--set", "ApiHost=" + Url(""), "--set", "TrustedCaFile=" + ca_};
    for (const std::string& s : more) args.insert(args.end(), {"--set", s});
    return args;
  }
  // One exchange, unelevated as the installer runs (an elevated run takes
  // the CA file only when administrators alone can change it); what the
  // probe printed.
  json Probe(std::vector<std::string> args) const {
    const test::ProgramResult r = machine_.RunLimited("velnora-winhttp-probe.exe", args, 120);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    json j = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(j.is_object()) << r.out << r.err;
    return j.is_object() ? j : json::object();
  }
  json Get(const std::string& url, const std::string& target, std::vector<std::string> options = {}) const {
    std::vector<std::string> args = Settings();
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"get", url, Target(target)});
    return Probe(args);
  }
  void SetUserProxy(const std::string& proxy, const std::string& bypass) const {
    EXPECT_TRUE(machine_.Import(std::string("[") + kInternetSettings + "\\Connections]\r\n\"DefaultConnectionSettings\"=" +
                                ConnectionSettings(proxy, bypass) + "\r\n"));
  }

  static constexpr char kWork[] = "C:\\velnora-http";
  // No proxy from the machine's environment may reach wine's WinHTTP.
  test::ScopedEnv a_{"http_proxy", nullptr}, b_{"https_proxy", nullptr}, c_{"HTTPS_PROXY", nullptr},
      d_{"all_proxy", nullptr}, e_{"ALL_PROXY", nullptr}, f_{"no_proxy", nullptr};
  test::WineMachine& machine_ = test::WineMachine::Get();
  test::Devserver server_;
  std::string ca_;
};

TEST_F(WineHttp, PostsWithTheServiceHeaders) {
  std::vector<std::string> args = Settings();
  args.insert(args.end(), {"post", Url(kUpdatePath), R"({"a":1})"});
  const json r = Probe(args);
  EXPECT_EQ(r["http_code"], 200);
  EXPECT_EQ(r["error_code"], 0);
  EXPECT_NE(r.value("body", "").find("\"code\":0"), std::string::npos) << r.dump();
  const json seen = test::ServiceRequests(server_, "update");
  ASSERT_EQ(seen["count"], 1);
  const json& h = seen["requests"][0]["headers"];
  EXPECT_EQ(seen["requests"][0]["body"], R"({"a":1})");
  EXPECT_EQ(h.value("Ual-Access-Businessid", ""), "pc_qvr");
  EXPECT_EQ(h.value("Content-Length", ""), "7");
  EXPECT_EQ(h.value("User-Agent", ""), "velnora_install");
}

// The download is written to its file as it arrives, with progress from 0
// to 100: half-way through, a good part of it is already on disk.
TEST_F(WineHttp, StreamsTheDownloadToItsFile) {
  const std::string bytes = Pattern(8 << 20);
  server_.PutFile("big.bin", bytes);
  const json r = Get(Url("/files/big.bin"), "big.bin");
  EXPECT_EQ(r["http_code"], 200);
  EXPECT_EQ(r["error_code"], 0);
  EXPECT_GE(r.value("on_disk_at_half", int64_t{-1}), static_cast<int64_t>(bytes.size() / 4));
  EXPECT_TRUE(ReadHostFile(HostTarget("big.bin")) == bytes);
  const std::vector<double> progress = r.value("progress", std::vector<double>{});
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_DOUBLE_EQ(progress.back(), 100.0);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
}

// Certificates are verified on every request. The extra CA vouches only for
// the configured service hosts and the content hosts the services named:
// with the service elsewhere, localhost is some other host.
TEST_F(WineHttp, CertificatesAreVerifiedAndTheExtraCaOnlyForItsHosts) {
  server_.PutFile("pkg.bin", "package");
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool ok;
  };
  const std::string elsewhere = "ApiHost=https://127.0.0.1:9";
  const std::vector<Case> cases = {
      {"no extra CA", {"--set", "TrustedCaFile="}, false},
      {"an extra CA file that cannot be read", {"--set", "TrustedCaFile=C:\\velnora-test\\missing.pem"}, false},
      {"the CA for another service host", {"--set", elsewhere}, false},
      {"the CA for another service host, localhost named as a content host",
       {"--set", elsewhere, "--trust-content-host", Url("/files/pkg.bin")}, true},
      {"the CA for the service host", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(HostTarget("c.bin"));
    const json r = Get(Url("/files/pkg.bin"), "c.bin", c.options);
    if (c.ok) {
      EXPECT_EQ(r["http_code"], 200);
      EXPECT_EQ(r["error_code"], 0);
      EXPECT_EQ(ReadHostFile(HostTarget("c.bin")), "package");
    } else {
      EXPECT_EQ(r["http_code"], 404);
      EXPECT_TRUE(RefusedCertificate(r)) << r.dump();
      EXPECT_FALSE(fs::exists(HostTarget("c.bin")));
    }
  }
  // A refused POST never reaches the service with its body.
  std::vector<std::string> args = Settings({"TrustedCaFile="});
  args.insert(args.end(), {"post", Url(kUpdatePath), "{}"});
  const json r = Probe(args);
  EXPECT_TRUE(RefusedCertificate(r)) << r.dump();
  EXPECT_EQ(test::ServiceRequestCount(server_, "update"), 0);
}

// Redirects are followed up to ten, never from https to plain http (the
// 3xx answer is then the result).
TEST_F(WineHttp, RedirectsAtMostTenAndNeverToPlainHttp) {
  server_.PutFile("pkg.bin", "package bytes");
  json r = Get(Url("/redirect/3/pkg.bin"), "a.bin");
  EXPECT_EQ(r["http_code"], 200);
  EXPECT_EQ(r["error_code"], 0);
  EXPECT_EQ(ReadHostFile(HostTarget("a.bin")), "package bytes");

  r = Get(Url("/redirect/11/pkg.bin"), "b.bin");
  EXPECT_EQ(r["http_code"], 404);
  EXPECT_EQ(r["error_code"], kRedirectFailed);
  EXPECT_FALSE(fs::exists(HostTarget("b.bin")));

  // Were it followed, nothing listens there.
  r = Get(Url("/redirect/1/pkg.bin?to=http://localhost:1"), "c.bin");
  EXPECT_EQ(r["http_code"], 302);
  EXPECT_EQ(r["error_code"], 0);
  EXPECT_NE(ReadHostFile(HostTarget("c.bin")), "package bytes");
  EXPECT_EQ(test::FileStats(server_, "pkg.bin")["requests"], 1);  // the first case's alone
}

TEST_F(WineHttp, TransportFailuresGiveWinHttpErrors) {
  server_.PutFile("pkg.bin", Pattern(100000));
  struct Case {
    std::string url;
    int http_code;
    uint32_t error;
  };
  const std::vector<Case> cases = {
      {Url("/files/pkg.bin?drop_after=5000"), 200, kConnectionError},
      {Url("/files/pkg.bin?lie_length=1000"), 200, kConnectionError},
      {"https://localhost:1/x", 404, kCannotConnect},
      {"https://velnora-nowhere.invalid/x", 404, kNameNotResolved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const json r = Get(c.url, "t.bin");
    EXPECT_EQ(r["http_code"], c.http_code);
    EXPECT_EQ(r["error_code"], c.error);
  }
}

TEST_F(WineHttp, BadVerbsEmptyUrlsAndTheAnswerCap) {
  server_.PutFile("pkg.bin", "x");
  server_.PutFile("big.json", Pattern(64 * 1024));
  struct Case {
    std::vector<std::string> args;
    bool received;
    int http_code;
    uint32_t error;
  };
  const std::vector<Case> cases = {
      {{"exchange", "PUT", Url("/files/pkg.bin")}, false, 404, kInvalidParameter},
      {{"exchange", "head", Url("/files/pkg.bin")}, false, 404, kInvalidParameter},
      {{"exchange", "Get", Url("/files/pkg.bin")}, false, 404, kInvalidParameter},
      {{"exchange", "GET", ""}, false, 404, kPathNotFound},
      {{"exchange", "get", Url("/files/pkg.bin")}, true, 200, 0},
      {{"--max-bytes", "16384", "exchange", "GET", Url("/files/big.json")}, true, 200, kNotEnoughMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = Settings();
    args.insert(args.end(), c.args.begin(), c.args.end());
    const json r = Probe(args);
    EXPECT_EQ(r["received"], c.received);
    EXPECT_EQ(r["http_code"], c.http_code);
    EXPECT_EQ(r["error_code"], c.error);
    EXPECT_LE(r.value("bytes", size_t{0}), 16u * 1024);
  }
  EXPECT_EQ(test::FileStats(server_, "pkg.bin")["requests"], 1);  // the lower-case get alone
}

// After a failed send the user's proxy settings are taken: the next
// attempt goes through the named proxy (unless the host is in the bypass
// list), and the first attempt's error stays. Through the tunnel the
// server answers: 200 on Windows; wine writes the request line inside the
// tunnel in absolute form, which the devserver answers with 404.
TEST_F(WineHttp, ProxyFallbackTakesTheUsersProxySettings) {
  server_.PutFile("pkg.bin", "through the proxy");
  test::ConnectProxy proxy(server_.port());
  ASSERT_GT(proxy.port(), 0);
  SetUserProxy("127.0.0.1:" + std::to_string(proxy.port()), "");
  // Nothing listens on port 1: the direct send fails, the proxy reaches the
  // devserver whatever port was asked.
  std::vector<std::string> args = Settings();
  args.insert(args.end(), {"exchange", "GET", "https://localhost:1/files/pkg.bin"});
  json r = Probe(args);
  EXPECT_EQ(r["received"], true) << r.dump();
  EXPECT_TRUE(r["http_code"] == 200 || r["http_code"] == 404) << r.dump();
  EXPECT_EQ(r["error_code"], kCannotConnect);
  const auto lines = proxy.request_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "CONNECT localhost:1 HTTP/1.1");

  SetUserProxy("127.0.0.1:" + std::to_string(proxy.port()), "localhost");
  r = Probe(args);
  EXPECT_EQ(r["received"], false) << r.dump();
  EXPECT_EQ(r["http_code"], 404);
  EXPECT_EQ(r["error_code"], kCannotConnect);
  EXPECT_EQ(proxy.request_lines().size(), 1u);
}

// A transfer whose thread is told to stop ends with "cancelled" at its next
// piece of body instead of running to its end.
TEST_F(WineHttp, AStoppedThreadsDownloadEndsCancelled) {
  server_.PutFile("slow.bin", Pattern(4 << 20));
  const json r = Get(Url("/files/slow.bin?rate=200000"), "s.bin", {"--cancel-after-ms", "1500"});
  EXPECT_EQ(r["error_code"], kCancelled);
  EXPECT_LT(test::FileStats(server_, "slow.bin").value("body_bytes", int64_t{0}), int64_t{4} << 20);
}

}  // namespace
