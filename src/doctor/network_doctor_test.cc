// Each verdict of the network doctor from a real fault on loopback: a name
// that cannot resolve, a closed port, a port that never answers, devservers
// with an unknown CA, a certificate for another name, an expired one, one
// not yet valid by our clock while the server's Date is two days ahead, error
// statuses, proxies that are down, ask for credentials, answer with a page or
// present their own certificate, and download folders that are full or
// cannot be written (an ordinary user's denied folders are in
// network_doctor_posix_test.cc).
#include "doctor/network_doctor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/devserver.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/server_program.h"

namespace doctor {
namespace {

namespace fs = std::filesystem;

using Listener = test::LoopbackListener;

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

  const fs::path tmp = test::MakeTempFolder("doctor-test");
  ASSERT_FALSE(tmp.empty());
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

// The folder is a host path as UTF-8 text: a missing download folder named
// in Chinese (a user called 张三) is made where it belongs and the write test
// runs there.
TEST(NetworkDoctor, AFolderWithChineseCharactersIsMadeAndTestedWhereItBelongs) {
  test::Devserver good;
  ASSERT_TRUE(good.ok());
  good.PutFile("pkg.7z", std::string(1000, 'x'));
  const fs::path tmp = test::MakeTempFolder("doctor-test");
  ASSERT_FALSE(tmp.empty());
  const fs::path user = tmp / fs::path(u8"下载 张三");
  const fs::path downloads = user / "downloads";
  Checkup c;
  c.url = good.https_base() + "/files/pkg.7z";
  c.ca_file = good.ca();
  c.folder = platform::HostPathText(downloads);
  c.needed_bytes = 1000;
  c.budget_ms = 5000;
  const Verdict v = Diagnose(c);
  EXPECT_EQ(v.code, "none") << v.facts;
  std::error_code ec;
  EXPECT_TRUE(fs::is_directory(downloads, ec));
  EXPECT_TRUE(fs::is_empty(downloads, ec)) << "the write test left its file";
  // Nothing beside the folder the checkup named.
  for (const auto& e : fs::directory_iterator(tmp, ec)) EXPECT_EQ(e.path(), user);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace doctor
