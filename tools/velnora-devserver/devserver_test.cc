#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/devserver.h"

namespace {

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
  std::string effective_url;
};

// Gets body pieces and header lines alike. curl aborts the transfer if the returned count differs
// from what it handed over.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Follows redirects, so headers collects the lines of all hops, while status and effective_url
// belong to the last one. After a failed transfer, code tells why and body keeps what arrived.
// With trust_ca false, curl uses its default CA store.
Reply Fetch(const test::Devserver& server, const std::string& url, const std::string& range = "",
            bool head = false, bool trust_ca = true) {
  Reply r;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (trust_ca) curl_easy_setopt(c, CURLOPT_CAINFO, server.ca().c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // Shorter than the server's default stall of 30000 ms, so a hanging answer ends as a failure.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  if (!range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  if (head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  r.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  char* eff = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
  // The string belongs to the handle and must be copied before the cleanup.
  if (eff) r.effective_url = eff;
  curl_easy_cleanup(c);
  return r;
}

nlohmann::json Stats(const test::Devserver& server, const std::string& name) {
  // With exceptions off, an answer that is not JSON gives a discarded value instead of a throw.
  return nlohmann::json::parse(Fetch(server, server.https_base() + "/_stats?name=" + name).body, nullptr, false);
}

// The line end is part of the search, so "Content-Length: 1000" does not match a length of 10000.
bool HasHeader(const Reply& r, const std::string& line) { return r.headers.find(line + "\r\n") != std::string::npos; }

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // i * 131 alone would repeat every 256 bytes. The slow term breaks that: byte 0 is 0 but byte
  // 256 is 1, so a range read from the wrong place is likely to show.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

}  // namespace

TEST(Devserver, ServesOverVerifiedTlsAndStopsOnSigterm) {
  test::Devserver server;
  ASSERT_TRUE(server.ok());
  EXPECT_TRUE(std::filesystem::exists(server.ca()));
  server.PutFile("a.bin", "hello");
  Reply ok = Fetch(server, server.FileUrl("a.bin"));
  EXPECT_EQ(ok.code, CURLE_OK);
  EXPECT_EQ(ok.body, "hello");
  // Without its CA the certificate is not trusted.
  EXPECT_EQ(Fetch(server, server.FileUrl("a.bin"), "", false, false).code, CURLE_PEER_FAILED_VERIFICATION);
  // localhost is in the certificate too.
  Reply local = Fetch(server, "https://localhost:" + std::to_string(server.port()) + "/files/a.bin");
  EXPECT_EQ(local.code, CURLE_OK);
  EXPECT_TRUE(server.Stop());
}

TEST(Devserver, PlainHttpListenerOnRequest) {
  test::Devserver server({}, true);
  ASSERT_TRUE(server.ok());
  ASSERT_GT(server.http_port(), 0);
  server.PutFile("a.bin", "plain");
  EXPECT_EQ(Fetch(server, server.http_base() + "/files/a.bin").body, "plain");
}

TEST(Devserver, RangesHeadAndRedirects) {
  test::Devserver server;
  ASSERT_TRUE(server.ok());
  const std::string data = Pattern(1000);
  server.PutFile("f.bin", data);
  struct Case {
    std::string range;
    long status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"", 200, "", data},
      {"0-9", 206, "bytes 0-9/1000", data.substr(0, 10)},
      {"990-", 206, "bytes 990-999/1000", data.substr(990)},
      {"995-2000", 206, "bytes 995-999/1000", data.substr(995)},
      {"1000-1001", 416, "bytes */1000", ""},
  };
  // The file's last byte is 999: a range that runs past it is cut there, while one that begins at
  // 1000 has nothing to give and gets 416.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Reply r = Fetch(server, server.FileUrl("f.bin"), c.range);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    if (!c.content_range.empty()) {
      EXPECT_TRUE(HasHeader(r, "Content-Range: " + c.content_range)) << r.headers;
    }
  }
  Reply head = Fetch(server, server.FileUrl("f.bin"), "", true);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(HasHeader(head, "Content-Length: 1000")) << head.headers;
  EXPECT_TRUE(HasHeader(head, "Accept-Ranges: bytes")) << head.headers;

  // Two hops end at /files/f.bin with both the query and the Range header still in place.
  Reply hop = Fetch(server, server.https_base() + "/redirect/2/f.bin?rate=0", "0-3");
  EXPECT_EQ(hop.status, 206);
  EXPECT_EQ(hop.body, data.substr(0, 4));
  EXPECT_EQ(hop.effective_url, server.FileUrl("f.bin", "rate=0"));

  EXPECT_EQ(Fetch(server, server.FileUrl("missing.bin")).status, 404);
  server.PutFile("empty.bin", "");
  EXPECT_TRUE(HasHeader(Fetch(server, server.FileUrl("empty.bin"), "", true), "Content-Length: 0"));
  // The slashes are escaped because curl would otherwise resolve the ".." parts itself before
  // sending.
  EXPECT_EQ(Fetch(server, server.FileUrl("..%2F..%2Fetc%2Fpasswd")).status, 404);

  auto stats = nlohmann::json::parse(Fetch(server, server.https_base() + "/_stats?name=f.bin").body);
  EXPECT_EQ(stats["head_requests"], 1);
  // The five cases and the redirected fetch. The 416 counts as a GET, the redirect hops do not,
  // and the other names have counters of their own.
  EXPECT_EQ(stats["get_requests"], 6);
  EXPECT_EQ(stats["body_bytes"], 1000 + 10 + 10 + 5 + 4);
}

TEST(Devserver, FaultKnobs) {
  test::Devserver server;
  ASSERT_TRUE(server.ok());
  const std::string data = Pattern(100000);
  server.PutFile("f.bin", data);

  // Close after N bytes, only for the first response.
  Reply cut = Fetch(server, server.FileUrl("f.bin", "drop_after=1000&drop_count=1"));
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, data.substr(0, 1000));
  EXPECT_EQ(Fetch(server, server.FileUrl("f.bin", "drop_after=1000&drop_count=1")).body, data);

  // Every 3rd response of a file closes at a random point of its body (the
  // prefix it sent is the file's), the others are whole.
  server.PutFile("e.bin", data);
  for (int nth = 1; nth <= 6; ++nth) {
    Reply r = Fetch(server, server.FileUrl("e.bin", "drop_every=3"));
    if (nth % 3 == 0) {
      EXPECT_EQ(r.code, CURLE_PARTIAL_FILE) << nth;
      EXPECT_LT(r.body.size(), data.size());
      EXPECT_EQ(r.body, data.substr(0, r.body.size()));
    } else {
      EXPECT_EQ(r.body, data) << nth;
    }
  }

  // A connection limit: with two slow answers running, a third gets 503 and
  // Retry-After; all 429 at 100 %.
  server.PutFile("c.bin", data);
  std::vector<std::thread> slow;
  for (int i = 0; i < 2; ++i) {
    slow.emplace_back([&] { EXPECT_EQ(Fetch(server, server.FileUrl("c.bin", "max_conns=2&rate=100000")).body, data); });
  }
  EXPECT_TRUE(test::WaitFor([&] { return Stats(server, "c.bin")["max_active"] == 2; }));
  Reply refused = Fetch(server, server.FileUrl("c.bin", "max_conns=2"));
  EXPECT_EQ(refused.status, 503);
  EXPECT_TRUE(HasHeader(refused, "Retry-After: 1")) << refused.headers;
  for (auto& t : slow) t.join();
  EXPECT_EQ(Fetch(server, server.FileUrl("c.bin", "max_conns=2")).body, data) << "the seats were given back";
  EXPECT_EQ(Fetch(server, server.FileUrl("c.bin", "busy_percent=100")).status, 429);
  EXPECT_EQ(Stats(server, "c.bin")["busy_answers"], 2);
  EXPECT_EQ(Stats(server, "c.bin")["max_active"], 2);

  // A busy HEAD: the first two HEADs of a file get 503 with the knob's
  // Retry-After, the third is answered; GETs are served all the while.
  server.PutFile("h.bin", data);
  for (int nth = 1; nth <= 3; ++nth) {
    Reply r = Fetch(server, server.FileUrl("h.bin", "head_busy=2&retry_after=7"), "", true);
    EXPECT_EQ(r.status, nth <= 2 ? 503 : 200) << nth;
    EXPECT_EQ(HasHeader(r, "Retry-After: 7"), nth <= 2) << r.headers;
    EXPECT_EQ(Fetch(server, server.FileUrl("h.bin", "head_busy=2")).body, data) << nth;
  }
  EXPECT_EQ(Stats(server, "h.bin")["busy_answers"], 2);
  EXPECT_EQ(Stats(server, "h.bin")["head_requests"], 3);

  // Error status on the 2nd and 3rd request of a file.
  server.PutFile("g.bin", "x");
  const std::string q = "fail_nth=2&fail_times=2&fail_status=503";
  EXPECT_EQ(Fetch(server, server.FileUrl("g.bin", q)).status, 200);
  EXPECT_EQ(Fetch(server, server.FileUrl("g.bin", q)).status, 503);
  EXPECT_EQ(Fetch(server, server.FileUrl("g.bin", q), "", true).status, 503);
  EXPECT_EQ(Fetch(server, server.FileUrl("g.bin", q)).status, 200);

  // No range support: whole file, Accept-Ranges none.
  Reply whole = Fetch(server, server.FileUrl("f.bin", "no_ranges=1"), "10-19");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, data);
  EXPECT_TRUE(HasHeader(whole, "Accept-Ranges: none"));

  // A lying length: HEAD announces 10 more bytes, a full read ends short, a
  // ranged read tells the truth.
  Reply head = Fetch(server, server.FileUrl("f.bin", "lie_length=10"), "", true);
  EXPECT_TRUE(HasHeader(head, "Content-Length: 100010")) << head.headers;
  Reply part = Fetch(server, server.FileUrl("f.bin", "lie_length=-10"), "0-9");
  EXPECT_TRUE(HasHeader(part, "Content-Range: bytes 0-9/100000")) << part.headers;
  EXPECT_EQ(Fetch(server, server.FileUrl("f.bin", "lie_length=10")).code, CURLE_PARTIAL_FILE);

  // Per-connection rate: 100000 bytes at 400000 B/s take about 250 ms.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(server, server.FileUrl("f.bin", "rate=400000")).body, data);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

  // A changed file is served as it is now.
  server.PutFile("f.bin", "changed");
  EXPECT_EQ(Fetch(server, server.FileUrl("f.bin")).body, "changed");
}

TEST(Devserver, ReadsAJsonConfigFile) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "velnora-devserver-test.json";
  // The stream is a temporary, so the file is written and closed before the server gets its path.
  std::ofstream(file) << R"({"rate_limit": 1000000, "worker-threads": 8})";
  test::Devserver server({"--config", file.string()});
  std::filesystem::remove(file);
  ASSERT_TRUE(server.ok());
  // An unknown option must keep the server from starting.
  test::Devserver bad({"--no-such-flag", "1"});
  EXPECT_FALSE(bad.ok());
}
