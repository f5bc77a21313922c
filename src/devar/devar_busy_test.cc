// A busy server (429 or 503 with or without Retry-After) slows a download
// down instead of failing it: refused slices wait as told, the download
// holds one connection fewer per refusal and grows back only when the server
// accepts again.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "devar/devar.h"
#include "tests/support/devar_runs.h"

namespace devar {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::RandomBytes;
using testing::ReadFile;
using testing::Stats;
using testing::Wait;

constexpr char kTarget[] = "C:\\Component\\pkg.7z";

class BusyServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    devar_.options().ca_file = server_.ca();
    devar_.options().network_conn_timeout = 30000;
  }
  fs::path Host(const std::string& suffix = "") const { return platform::HostPath(std::string(kTarget) + suffix); }
  // The waits the diagnostic lines announce, in milliseconds.
  std::vector<int64_t> Waits() const {
    std::vector<int64_t> waits;
    const std::string all = lines_.All();
    const std::regex refused(R"(refused by a busy server \((\d+)\), retrying in (\d+) ms; connections: (\d+))");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), refused); it != std::sregex_iterator(); ++it) {
      waits.push_back(std::stoll((*it)[2]));
    }
    return waits;
  }

  test::TempPrefix prefix_;
  test::Devserver server_;
  Devar devar_;
  Lines lines_{devar_};
};

// Sixteen connections against a server that serves four at once: the
// download completes, and once the refusals have been heard it never has
// more than five requests at the server (four and one trying for more).
TEST_F(BusyServer, SixteenConnectionsAgainstFourSeatsComplete) {
  const std::string data = RandomBytes(24 << 20, 3);
  server_.PutFile("pkg.7z", data);
  devar_.options().thread_number = 16;
  devar_.options().slice_policy = 1;
  devar_.options().slice_policy_value = 1 << 20;
  ASSERT_EQ(Wait(devar_.start(server_.FileUrl("pkg.7z", "max_conns=4&rate=1500000"), kTarget)), Result::SUCCESSED)
      << lines_.All();
  EXPECT_TRUE(ReadFile(Host()) == data) << "target differs from the source";
  const auto stats = Stats(server_, "pkg.7z");
  std::printf("%s\n", stats.dump().c_str());
  EXPECT_GT(stats["busy_answers"].get<int64_t>(), 0);
  EXPECT_LE(stats["max_active_late"].get<int64_t>(), 5);
  // No refusal ended a transfer as a failure (HTTP error 22); an overloaded
  // machine may still time a connection out.
  const std::string all = lines_.All();
  const size_t failed = all.find("download failed 22(");
  EXPECT_EQ(failed, std::string::npos) << all.substr(failed == std::string::npos ? 0 : failed, 300);
  EXPECT_NE(lines_.All().find("connections: 4.\n"), std::string::npos) << lines_.All();
}

std::string HttpDateIn(int seconds) {
  const std::time_t at = std::time(nullptr) + seconds;
  std::tm tm{};
  gmtime_r(&at, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  char* escaped = curl_easy_escape(nullptr, text, 0);
  std::string out = escaped;
  curl_free(escaped);
  return out;
}

// Whatever the refusal says, the download completes through one seat; the
// first wait follows the server's Retry-After within the cap.
TEST_F(BusyServer, RefusalsOfEveryKindWaitAsToldAndNeverFailTheDownload) {
  struct Row {
    const char* what;
    std::string query;
    int32_t cap_seconds;
    int64_t min_first_wait_ms, max_first_wait_ms;
  };
  const Row rows[] = {
      {"Retry-After in seconds", "max_conns=1&retry_after=2", 60, 2000, 2000},
      {"Retry-After as a date", "max_conns=1&retry_after=" + HttpDateIn(3), 60, 1000, 3000},
      {"no Retry-After", "max_conns=1&retry_after=none", 60, 1000, 1000},
      {"Retry-After beyond the cap", "max_conns=1&retry_after=30", 1, 1000, 1000},
      {"429 to a third of the requests", "busy_percent=33", 60, 1000, 1000},
  };
  const std::string data = RandomBytes(3 << 20, 9);
  server_.PutFile("pkg.7z", data);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    lines_.Clear();
    fs::remove(Host());
    devar_.options().thread_number = 3;
    devar_.options().slice_policy = 1;
    devar_.options().slice_policy_value = 256 << 10;
    devar_.options().busy_wait_max_seconds = row.cap_seconds;
    ASSERT_EQ(Wait(devar_.start(server_.FileUrl("pkg.7z", row.query + "&rate=4000000"), kTarget)), Result::SUCCESSED)
        << lines_.All();
    EXPECT_TRUE(ReadFile(Host()) == data) << "target differs from the source";
    const std::vector<int64_t> waits = Waits();
    ASSERT_FALSE(waits.empty()) << lines_.All();
    EXPECT_GE(waits.front(), row.min_first_wait_ms) << lines_.All();
    EXPECT_LE(waits.front(), row.max_first_wait_ms) << lines_.All();
  }
}

}  // namespace
}  // namespace devar
