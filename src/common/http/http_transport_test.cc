// Both transports against the local devserver over real loopback sockets.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/http/http_curl.h"
#include "common/http/http_requester.h"
#include "common/http/http_winhttp.h"
#include "common/http/http_winhttp_errors.h"
#include "common/http/transfer_cancel.h"
#include "common/service_settings.h"
#include "platform/paths.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/devserver.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_settings.h"
#include "tests/support/temp_prefix.h"

namespace {

namespace fs = std::filesystem;
namespace we = common::winhttp_error;
using common::HttpResponse;

// The devserver keeps its record of requests to this path under the name "update".
const char* kUpdatePath = "/v3/pcqvr_client_update";

using test::ReadFile;

// Bytes without a short repeat: 131 is odd, so i * 131 runs through all 256 values, and i / 251
// shifts each further block. Byte 0 is NUL, so a download that ended at the first NUL, as decoded
// text does, would fail the comparison.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

// No proxy from the machine's environment may reach these loopback tests.
class NoProxyEnv {
  // The requester reads these variables after a failed send, so a proxy named on the machine would
  // change the errors that the tests expect.
  test::ScopedEnv a_{"http_proxy", nullptr}, b_{"https_proxy", nullptr}, c_{"HTTPS_PROXY", nullptr},
      d_{"all_proxy", nullptr}, e_{"ALL_PROXY", nullptr}, f_{"auto_proxy", nullptr}, g_{"no_proxy", nullptr};
};

class HttpTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    test::UseDevserver(server_);
    work_ = prefix_.dir() / "work";
    fs::create_directories(work_);
  }
  std::string Url(const std::string& path) const { return server_.https_base() + path; }
  // A Windows path (drive Z:) for a host file under the work folder.
  std::string Target(const std::string& name) const { return platform::WindowsPath(work_ / name); }

  NoProxyEnv no_proxy_;
  test::TempPrefix prefix_;
  fs::path uploads_ = fs::temp_directory_path() / ("velnora-uploads-" + std::to_string(getpid()));
  test::Devserver server_{{"--upload-dir", test::ServerPath(uploads_)}};
  fs::path work_;
};

// Sends one body through both stacks and then compares what the server saw. Body and service
// header must agree, while Content-Type and User-Agent are where the two differ.
TEST_F(HttpTransport, PostsThroughBothTransportsWithTheServiceHeaders) {
  // Seven bytes, which is the Content-Length expected below.
  const std::string body = R"({"a":1})";
  HttpResponse curl = common::CurlPost(Url(kUpdatePath), body);
  EXPECT_EQ(curl.http_code, 200);
  EXPECT_EQ(curl.error_code, 0);
  EXPECT_TRUE(common::HttpPostSucceeded(curl));
  EXPECT_NE(curl.body.find("\"code\":0"), std::string::npos);

  HttpResponse win = common::WinHttpPost(Url(kUpdatePath), body, "");
  EXPECT_EQ(win.http_code, 200);
  EXPECT_EQ(win.error_code, 0);
  // The second transport decodes the body by its charset and still has to arrive at the same text.
  EXPECT_EQ(win.body, curl.body);

  nlohmann::json seen = test::ServiceRequests(server_, "update");
  // A count of two shows that neither stack repeated its request. The curl call ran first, so its
  // request is at index 0.
  ASSERT_EQ(seen["count"], 2);
  auto& by_curl = seen["requests"][0];
  auto& by_win = seen["requests"][1];
  auto header = [](const nlohmann::json& r, const char* name) {
    // The default text tells a missing header from an empty one.
    return r["headers"].value(name, std::string("<none>"));
  };
  for (const auto& r : {by_curl, by_win}) {
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r["body"], body);
    EXPECT_EQ(header(r, "Ual-Access-Businessid"), "pc_qvr");
    EXPECT_EQ(header(r, "Content-Length"), "7");
  }
  EXPECT_EQ(header(by_curl, "Content-Type"), "<none>");  // libcurl drops the empty header
  // Sent with an empty value; the devserver's parser keeps no empty header.
  const std::string win_type = header(by_win, "Content-Type");
  EXPECT_TRUE(win_type.empty() || win_type == "<none>") << win_type;
  EXPECT_EQ(header(by_win, "User-Agent"), "velnora_install");
}

// Status 200 with error 0 satisfies HttpSucceeded, while HttpPostSucceeded also wants a body, so
// the two helpers give different answers here.
TEST_F(HttpTransport, EmptyAnswerIsNoErrorButNoSuccessForPostCallers) {
  ASSERT_TRUE(test::SetServiceMode(server_, "update", "empty"));
  for (const HttpResponse& r : {common::CurlPost(Url(kUpdatePath), "{}"), common::WinHttpPost(Url(kUpdatePath), "{}", "")}) {
    EXPECT_EQ(r.http_code, 200);
    EXPECT_EQ(r.error_code, 0);
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(common::HttpSucceeded(r));
    EXPECT_FALSE(common::HttpPostSucceeded(r));
  }
}

// An error status is still a complete exchange: error_code stays 0, and the comparison with 399
// alone marks the result as failed.
TEST_F(HttpTransport, ServerErrorStatusIsReportedByBoth) {
  ASSERT_TRUE(test::SetServiceMode(server_, "update", "http500"));
  for (const HttpResponse& r : {common::CurlPost(Url(kUpdatePath), "{}"), common::WinHttpPost(Url(kUpdatePath), "{}", "")}) {
    EXPECT_EQ(r.http_code, 500);
    EXPECT_EQ(r.error_code, 0);
    EXPECT_FALSE(common::HttpSucceeded(r));
  }
}

TEST_F(HttpTransport, DownloadsIntoTheTargetFile) {
  // Far more than the initial 10240 bytes of the requester's buffer, which doubles five times, to
  // 327680, to hold it.
  const std::string bytes = Pattern(300000);
  server_.PutFile("pkg.bin", bytes);
  HttpResponse curl = common::CurlDownload(server_.FileUrl("pkg.bin"), Target("a.bin"));
  EXPECT_EQ(curl.http_code, 200);
  EXPECT_EQ(curl.error_code, 0);
  EXPECT_TRUE(curl.body.empty());
  EXPECT_EQ(ReadFile(work_ / "a.bin"), bytes);

  std::vector<double> progress;
  HttpResponse win = common::WinHttpDownload(server_.FileUrl("pkg.bin"), Target("b.bin"),
                                             [&](double p) { progress.push_back(p); });
  EXPECT_EQ(win.http_code, 200);
  EXPECT_EQ(win.error_code, 0);
  EXPECT_EQ(ReadFile(work_ / "b.bin"), bytes);
  // At least two reports: 0 before the first bytes are stored and 100 at the end of the exchange.
  // Both need a Content-Length in the answer, as nothing is reported without one.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_DOUBLE_EQ(progress.back(), 100.0);
  // The stored byte count only grows while an answer is read, so no report may fall below the one
  // before it.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
}

// The second transport writes a package to its file as it arrives: half-way
// through the transfer a good part of it is already on disk, where a body
// held in memory would reach the file only at the end.
TEST_F(HttpTransport, SecondTransportStreamsTheDownloadToItsFile) {
  const std::string bytes = Pattern(8 << 20);
  server_.PutFile("big.bin", bytes);
  const fs::path target = work_ / "big.bin";
  std::error_code ec;
  int64_t on_disk_at_half = -1;
  HttpResponse win = common::WinHttpDownload(server_.FileUrl("big.bin"), Target("big.bin"), [&](double p) {
    if (p >= 50.0 && on_disk_at_half < 0) {
      const auto size = fs::file_size(target, ec);
      on_disk_at_half = ec ? 0 : static_cast<int64_t>(size);
    }
  });
  EXPECT_EQ(win.http_code, 200);
  EXPECT_EQ(win.error_code, 0);
  EXPECT_GE(on_disk_at_half, static_cast<int64_t>(bytes.size() / 4));
  EXPECT_TRUE(ReadFile(target) == bytes);
}

// ENOENT is a C runtime number, not a CURLcode. The request count of 0 shows that the target is
// opened before anything is sent.
TEST_F(HttpTransport, CurlDownloadIntoMissingFolderFailsWithoutARequest) {
  server_.PutFile("pkg.bin", "x");
  HttpResponse r = common::CurlDownload(server_.FileUrl("pkg.bin"), Target("no-such-folder\\a.bin"));
  EXPECT_EQ(r.http_code, 0);
  EXPECT_EQ(r.error_code, ENOENT);
  EXPECT_EQ(test::FileStats(server_, "pkg.bin")["requests"], 0);
}

// A device that takes no bytes: the data is fetched, but writing it fails
// (in the final flush for a small body). Neither stack may call that a
// success.
TEST_F(HttpTransport, WriteOrCloseFailuresFailTheDownload) {
  // 3 << 20 is 3145728 bytes, more than a file stream buffers, so here the writes fail before the
  // final flush; the small body covers the flush itself.
  for (const std::string& bytes : {std::string("small"), std::string(3 << 20, 'b')}) {
    server_.PutFile("pkg.bin", bytes);
    // The host's /dev/full opens normally and then answers writes with "no space left", which
    // separates a write failure from an open failure.
    HttpResponse curl = common::CurlDownload(server_.FileUrl("pkg.bin"), "Z:\\dev\\full");
    EXPECT_NE(curl.error_code, 0) << bytes.size();
    EXPECT_FALSE(common::HttpSucceeded(curl));
    HttpResponse win = common::WinHttpDownload(server_.FileUrl("pkg.bin"), "Z:\\dev\\full");
    EXPECT_NE(win.error_code, 0) << bytes.size();
    EXPECT_FALSE(common::HttpSucceeded(win));
  }
  // A target that cannot be opened at all.
  HttpResponse win = common::WinHttpDownload(server_.FileUrl("pkg.bin"), Target("no-such-folder\\a.bin"));
  EXPECT_NE(win.error_code, 0);
}

// URLs from the services are followed only over http and https.
TEST_F(HttpTransport, OtherSchemesAreRefused) {
  // A real file with known text: a stack that did open the file URL would leave this text in the
  // target, and the comparison below would catch it.
  std::ofstream(work_ / "secret.txt") << "local file";
  for (const std::string& url : {"file://" + (work_ / "secret.txt").string(), std::string("ftp://127.0.0.1:1/x"),
                                std::string("dict://127.0.0.1:1/x")}) {
    HttpResponse curl = common::CurlDownload(url, Target("a.bin"));
    EXPECT_FALSE(common::HttpSucceeded(curl)) << url;
    EXPECT_NE(ReadFile(work_ / "a.bin"), "local file");
    // CrackUrl refuses any scheme but http and https, so the requester gives up before it opens a
    // connection.
    HttpResponse win = common::WinHttpDownload(url, Target("b.bin"));
    EXPECT_FALSE(common::HttpSucceeded(win)) << url;
  }
}

// Curl stops at the first 302 and stores that answer's own body, so success by the callers' test
// does not prove that the file is the package. The second transport walks through three redirects,
// well below its limit of ten.
TEST_F(HttpTransport, CurlStoresARedirectWhileTheSecondTransportFollowsIt) {
  server_.PutFile("pkg.bin", "package bytes");
  HttpResponse curl = common::CurlDownload(Url("/redirect/1/pkg.bin"), Target("a.bin"));
  EXPECT_EQ(curl.http_code, 302);
  EXPECT_EQ(curl.error_code, 0);
  EXPECT_TRUE(common::HttpSucceeded(curl));  // the callers' test accepts a 3xx
  EXPECT_NE(ReadFile(work_ / "a.bin"), "package bytes");

  HttpResponse win = common::WinHttpDownload(Url("/redirect/3/pkg.bin"), Target("b.bin"));
  EXPECT_EQ(win.http_code, 200);
  EXPECT_EQ(win.error_code, 0);
  EXPECT_EQ(ReadFile(work_ / "b.bin"), "package bytes");
}

TEST_F(HttpTransport, TooManyRedirectsFailTheSecondTransport) {
  server_.PutFile("pkg.bin", "x");
  // Ten redirects are followed and the eleventh sets the error. Followed answers leave the status
  // text unset, so the code falls back to 404, and no target file is made.
  HttpResponse win = common::WinHttpDownload(Url("/redirect/11/pkg.bin"), Target("b.bin"));
  EXPECT_EQ(win.http_code, 404);
  EXPECT_EQ(win.error_code, static_cast<int32_t>(we::kRedirectFailed));
  EXPECT_FALSE(fs::exists(work_ / "b.bin"));
}

// A complete answer without bytes is no error, yet the target is not created. Success from the
// second transport therefore does not prove that a file exists.
TEST_F(HttpTransport, EmptyBodyDownloadCreatesNoFile) {
  server_.PutFile("empty.bin", "");
  HttpResponse win = common::WinHttpDownload(server_.FileUrl("empty.bin"), Target("e.bin"));
  EXPECT_EQ(win.http_code, 200);
  EXPECT_EQ(win.error_code, 0);
  EXPECT_FALSE(fs::exists(work_ / "e.bin"));
}

// The headers arrive whole, so the status stays 200 and the attempt is not repeated; error_code is
// what shows the loss. The expected number is the connection error and not the timeout, because
// the transfer ends early instead of stalling.
TEST_F(HttpTransport, CutShortBodiesAreRecordedAsConnectionErrors) {
  server_.PutFile("pkg.bin", Pattern(100000));
  for (const char* query : {"drop_after=5000", "lie_length=1000"}) {
    SCOPED_TRACE(query);
    HttpResponse win = common::WinHttpDownload(server_.FileUrl("pkg.bin", query), Target("c.bin"));
    EXPECT_EQ(win.http_code, 200);
    EXPECT_EQ(win.error_code, static_cast<int32_t>(we::kConnectionError));
    EXPECT_FALSE(common::HttpSucceeded(win));
  }
}

TEST_F(HttpTransport, UploadsTheFileAsAMultipartForm) {
  const std::string bytes = Pattern(70000);
  std::ofstream(work_ / "diag.7z", std::ios::binary) << bytes;
  // remote_path names the place below the upload folder where the server stores the file, and the
  // test reads it back from there.
  HttpResponse r = common::CurlUploadFile(Url("/upload/callback_log?remote_path=velnora/diagnosis/x/1.7z"),
                                          Target("diag.7z"));
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(r.error_code, 0);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(ReadFile(uploads_ / "velnora/diagnosis/x/1.7z"), bytes);
  auto seen = test::ServiceRequests(server_, "upload")["requests"][0];
  EXPECT_NE(seen["headers"]["Content-Type"].get<std::string>().find("multipart/form-data"), std::string::npos);
  // An unreadable file goes out as zero bytes.
  r = common::CurlUploadFile(Url("/upload/callback_log?remote_path=empty.7z"), Target("missing.7z"));
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(ReadFile(uploads_ / "empty.7z"), "");
  // The error_code overload keeps a failed cleanup from throwing out of the test.
  std::error_code ec;
  fs::remove_all(uploads_, ec);
}

// Takes back the trust set in SetUp, then names a CA file that does not exist, then restores the
// trust. The request counts of 0 show that verification fails before a request is sent.
TEST_F(HttpTransport, CertificatesAreVerifiedAndTheExtraCaSettingIsHonoured) {
  test::SetSetting("TrustedCaFile", "");
  HttpResponse curl = common::CurlPost(Url(kUpdatePath), "{}");
  EXPECT_EQ(curl.error_code, CURLE_PEER_FAILED_VERIFICATION);
  HttpResponse win = common::WinHttpPost(Url(kUpdatePath), "{}", "");
  EXPECT_EQ(win.error_code, static_cast<int32_t>(we::kSecureFailure));
  // A failed handshake counts as a failed send. With no proxy to fall back on, all three attempts
  // end alike and no status line arrives.
  EXPECT_EQ(win.http_code, 404);
  EXPECT_EQ(test::ServiceRequestCount(server_, "update"), 0);

  // An extra CA file that cannot be read adds nothing: both stacks fail
  // verification the same way, as for an unknown issuer.
  test::SetSetting("TrustedCaFile", platform::WindowsPath(prefix_.dir() / "missing-ca.pem"));
  curl = common::CurlPost(Url(kUpdatePath), "{}");
  EXPECT_EQ(curl.error_code, CURLE_PEER_FAILED_VERIFICATION);
  win = common::WinHttpPost(Url(kUpdatePath), "{}", "");
  EXPECT_EQ(win.error_code, static_cast<int32_t>(we::kSecureFailure));
  EXPECT_EQ(test::ServiceRequestCount(server_, "update"), 0);

  // Success after the failures above shows that both stacks pick up a changed setting within one
  // process.
  test::TrustDevserver(server_);
  EXPECT_TRUE(common::HttpPostSucceeded(common::CurlPost(Url(kUpdatePath), "{}")));
  EXPECT_TRUE(common::HttpPostSucceeded(common::WinHttpPost(Url(kUpdatePath), "{}", "")));
}

// The target is a Windows path in UTF-8: a download folder a user named in
// Chinese (which no Western ANSI code page holds) receives the file itself.
TEST_F(HttpTransport, CurlDownloadsIntoAFolderWithChineseCharacters) {
  const std::string bytes = Pattern(70000);
  server_.PutFile("pkg.bin", bytes);
  const fs::path folder = work_ / fs::path(u8"下载 张三");
  fs::create_directories(folder);
  const std::string target = platform::WindowsPath(folder / "a.bin");
  const std::u8string name = u8"张三";
  ASSERT_NE(target.find(std::string(name.begin(), name.end())), std::string::npos) << "not UTF-8: " << target;
  const HttpResponse curl = common::CurlDownload(server_.FileUrl("pkg.bin"), target);
  EXPECT_EQ(curl.error_code, 0);
  EXPECT_EQ(curl.http_code, 200);
  const std::string got = ReadFile(folder / "a.bin");
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
}

// The setting is a Windows path in UTF-8, as every text of the product: a
// CA file in a folder whose name no ANSI code page may hold is read by both
// transports all the same.
TEST_F(HttpTransport, TheExtraCaFileMayLieInAFolderWithAnyName) {
  const fs::path folder = work_ / fs::path(u8"证书 Zertifikate");
  fs::create_directories(folder);
  const fs::path ca = folder / "ca.pem";
  fs::copy_file(server_.ca(), ca);
  const std::string setting = platform::WindowsPath(ca);
  const std::u8string name = u8"证书";
  ASSERT_NE(setting.find(std::string(name.begin(), name.end())), std::string::npos) << "not UTF-8: " << setting;
  test::SetSetting("TrustedCaFile", setting);
  const std::string host = common::TrustedCaFile();
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(fs::path(std::u8string(host.begin(), host.end())), ca, ec)) << "not UTF-8: " << host;
  const HttpResponse curl = common::CurlPost(Url(kUpdatePath), "{}");
  EXPECT_EQ(curl.error_code, 0);
  EXPECT_TRUE(common::HttpPostSucceeded(curl));
  const HttpResponse win = common::WinHttpPost(Url(kUpdatePath), "{}", "");
  EXPECT_EQ(win.error_code, 0);
  EXPECT_TRUE(common::HttpPostSucceeded(win));
}

// The extra CA vouches only for the configured service hosts and the
// content hosts the services named. The devserver's certificate names both
// localhost and 127.0.0.1: with the service at 127.0.0.1, localhost is some
// other host, for which a CA kept for a test server must not vouch, on
// either transport or after a redirect. (The set of content hosts lives as
// long as the process: this test adds localhost to it last.)
TEST_F(HttpTransport, TheExtraCaVouchesOnlyForTheConfiguredHosts) {
  server_.PutFile("pkg.bin", "package");
  const std::string other = "https://localhost:" + std::to_string(server_.port());
  HttpResponse curl = common::CurlDownload(other + "/files/pkg.bin", Target("o.bin"));
  EXPECT_EQ(curl.error_code, CURLE_PEER_FAILED_VERIFICATION);
  HttpResponse win = common::WinHttpDownload(other + "/files/pkg.bin", Target("o.bin"));
  EXPECT_EQ(win.error_code, static_cast<int32_t>(we::kSecureFailure));
  HttpResponse post = common::WinHttpPost(other + kUpdatePath, "{}", "");
  EXPECT_EQ(post.error_code, static_cast<int32_t>(we::kSecureFailure));
  EXPECT_EQ(ReadFile(work_ / "o.bin"), "");

  // A redirect from the service host to the other host does not carry the
  // trust along.
  EXPECT_FALSE(common::ExtraCaTrustedForHost(common::UrlHost(other)));
  win = common::WinHttpDownload(Url("/redirect/1/pkg.bin?to=" + other), Target("r.bin"));
  EXPECT_EQ(win.error_code, static_cast<int32_t>(we::kSecureFailure));
  EXPECT_FALSE(fs::exists(work_ / "r.bin"));

  // Once the update service names a package there, it is a content host.
  common::TrustContentHost(other + "/files/pkg.bin");
  EXPECT_TRUE(common::ExtraCaTrustedForHost("LOCALHOST"));
  EXPECT_TRUE(common::HttpSucceeded(common::CurlDownload(other + "/files/pkg.bin", Target("a.bin"))));
  EXPECT_TRUE(common::HttpSucceeded(common::WinHttpDownload(other + "/files/pkg.bin", Target("b.bin"))));
  EXPECT_EQ(ReadFile(work_ / "b.bin"), "package");
}

// Host names as the trust check compares them.
TEST(UrlHost, TakesTheHostAloneInLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Api.Example.COM/v3/x?y=1", "api.example.com"},
      {"https://127.0.0.1:8443", "127.0.0.1"},
      {"https://user:pw@cdn.example.net:9/a", "cdn.example.net"},
      {"https://[::1]:8443/files", "::1"},
      {"http://h?q", "h"},
      {"no-scheme.example", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(common::UrlHost(url), host) << url;
}

// Pairs each URL with the error number of either stack. Port 1 has no listener, and .invalid is a
// reserved top-level name that does not resolve. The requester separates the two cases by a name
// lookup of its own after the failed connect.
TEST_F(HttpTransport, UnreachableServersGiveTransportErrors) {
  struct Case {
    std::string url;
    CURLcode curl;
    uint32_t win;
  };
  for (const Case& c : {Case{"https://127.0.0.1:1/x", CURLE_COULDNT_CONNECT, we::kCannotConnect},
                        Case{"https://velnora-nowhere.invalid/x", CURLE_COULDNT_RESOLVE_HOST, we::kNameNotResolved}}) {
    SCOPED_TRACE(c.url);
    HttpResponse curl = common::CurlPost(c.url, "{}");
    // Without an answer curl reports 0, which passes the test against 399, so error_code has to
    // mark the failure.
    EXPECT_EQ(curl.http_code, 0);
    EXPECT_EQ(curl.error_code, c.curl);
    HttpResponse win = common::WinHttpPost(c.url, "{}", "");
    EXPECT_EQ(win.http_code, 404);  // no status line ever came
    EXPECT_EQ(win.error_code, static_cast<int32_t>(c.win));
  }
}

// Drives the requester directly, because the verb is an argument of Exchange. Both checks come
// before the URL is split, so no case reaches the network. "Get" fails because only the all-upper
// and all-lower spellings are accepted.
TEST_F(HttpTransport, BadVerbAndEmptyUrlFailWithoutAConnection) {
  server_.PutFile("pkg.bin", "x");
  struct Case {
    std::string url, verb;
    uint32_t error;
  };
  for (const Case& c : {Case{server_.FileUrl("pkg.bin"), "PUT", we::kInvalidParameter},
                        Case{server_.FileUrl("pkg.bin"), "head", we::kInvalidParameter},
                        Case{server_.FileUrl("pkg.bin"), "Get", we::kInvalidParameter},
                        Case{"", "GET", we::kPathNotFound}}) {
    SCOPED_TRACE(c.verb);
    // last_error is not reset between exchanges, so a new requester for each case makes sure that
    // the number comes from this case.
    common::WinHttpRequester requester;
    EXPECT_FALSE(requester.Exchange(c.url, c.verb, true));
    EXPECT_EQ(requester.last_error(), c.error);
    EXPECT_EQ(requester.StatusCode(), 404);
  }
  EXPECT_EQ(test::FileStats(server_, "pkg.bin")["requests"], 0);
  // Lower-case get and post are accepted.
  common::WinHttpRequester requester;
  EXPECT_TRUE(requester.Exchange(server_.FileUrl("pkg.bin"), "get", true));
  EXPECT_EQ(requester.StatusCode(), 200);
}

// Follows the path from a failed send through the proxy lookup to a second attempt that succeeds.
// The first error stays recorded, so a complete download with status 200 still fails
// HttpSucceeded.
TEST_F(HttpTransport, ProxyFallbackSucceedsButKeepsTheFirstError) {
  server_.PutFile("pkg.bin", "through the proxy");
  test::ConnectProxy proxy(server_.port());
  ASSERT_GT(proxy.port(), 0);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Set once the proxy's port is known. The requester reads it only after its first send has
  // failed.
  test::ScopedEnv env("https_proxy", proxy_url.c_str());
  // Nothing listens on port 1: the direct send fails, the proxy reaches the
  // devserver whatever port was asked.
  HttpResponse win = common::WinHttpDownload("https://127.0.0.1:1/files/pkg.bin", Target("p.bin"));
  EXPECT_EQ(win.http_code, 200);
  EXPECT_EQ(ReadFile(work_ / "p.bin"), "through the proxy");
  EXPECT_EQ(win.error_code, static_cast<int32_t>(we::kCannotConnect));
  EXPECT_FALSE(common::HttpSucceeded(win));
  const auto lines = proxy.request_lines();
  // One CONNECT line means that the first attempt went out directly and the second one already
  // succeeded.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "CONNECT 127.0.0.1:1 HTTP/1.1");
}

// Two ways in which a named proxy stays unused; in both, the proxy must not see a single request
// line.
TEST_F(HttpTransport, ProxyBypassAndAutoConfigScript) {
  server_.PutFile("pkg.bin", "x");
  test::ConnectProxy proxy(server_.port());
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  {
    test::ScopedEnv env("https_proxy", proxy_url.c_str());
    // The list splits at the comma and its second entry equals the host. The proxy is stored after
    // the first failure but skipped by SendOnce, so all three attempts go out directly and fail.
    test::ScopedEnv bypass("no_proxy", "localhost,127.0.0.1");
    HttpResponse win = common::WinHttpDownload("https://127.0.0.1:1/files/pkg.bin", Target("q.bin"));
    EXPECT_EQ(win.http_code, 404);
    EXPECT_EQ(win.error_code, static_cast<int32_t>(we::kCannotConnect));
    EXPECT_TRUE(proxy.request_lines().empty());
  }
  {
    // A configuration script is named: it wins over the named proxy and is
    // not evaluated here.
    test::ScopedEnv env("https_proxy", proxy_url.c_str());
    // The script error is recorded after each failed send and so replaces the connect error as the
    // final one. No proxy is stored, and the remaining attempts go out directly.
    test::ScopedEnv pac("auto_proxy", "http://127.0.0.1:1/proxy.pac");
    HttpResponse win = common::WinHttpDownload("https://127.0.0.1:1/files/pkg.bin", Target("q.bin"));
    EXPECT_EQ(win.http_code, 404);
    EXPECT_EQ(win.error_code, static_cast<int32_t>(we::kAutoProxyServiceError));
    EXPECT_TRUE(proxy.request_lines().empty());
  }
}

// A background fetch told to stop ends with an "aborted" error from both
// transports instead of waiting out a server gone silent mid-body; a thread
// with no such flag is not affected.
TEST_F(HttpTransport, AStoppedThreadsTransfersEndWithoutWaitingForTheServer) {
  server_.PutFile("pic.png", Pattern(64 * 1024));
  const std::string url = server_.FileUrl("pic.png", "stall_after=1000&stall_ms=60000");
  std::atomic<bool> stop{false};
  HttpResponse by_curl, by_win;
  std::thread fetch([&] {
    common::TransferCancelScope scope(stop);
    by_curl = common::CurlDownload(url, Target("a.png"));
    by_win = common::WinHttpDownload(url, Target("b.png"));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  fetch.join();
  EXPECT_EQ(by_curl.error_code, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(by_win.error_code, static_cast<int32_t>(we::kOperationCancelled));
  EXPECT_FALSE(fs::exists(work_ / "b.png"));

  std::atomic<bool> never{false};
  common::TransferCancelScope scope(never);
  EXPECT_TRUE(common::HttpSucceeded(common::CurlDownload(server_.FileUrl("pic.png"), Target("c.png"))));
}

// A POST answer is capped: a body past the cap ends the exchange on both
// transports instead of growing without limit.
TEST_F(HttpTransport, AnswersPastTheCapAreRefused) {
  HttpResponse collected;
  const std::string most(common::kMaxAnswerBytes - 1, 'x');
  EXPECT_EQ(common::BodyCollector(const_cast<char*>(most.data()), 1, most.size(), &collected), most.size());
  char two[] = "yz";
  EXPECT_EQ(common::BodyCollector(two, 1, 2, &collected), 0u);
  EXPECT_EQ(collected.body.size(), most.size());

  server_.PutFile("big.json", Pattern(64 * 1024));
  common::WinHttpRequester requester;
  requester.SetMaxBytes(16 * 1024);
  requester.Exchange(server_.FileUrl("big.json"), "GET", /*raw=*/false);
  EXPECT_EQ(requester.last_error(), we::kNotEnoughMemory);
  EXPECT_LE(requester.response_bytes().size(), 16u * 1024);
}

}  // namespace
