// The devserver's service endpoints: answer shapes, failure modes that run
// out, the request log, and uploads that stay inside their folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/devserver.h"
#include "tests/support/devserver_control.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every call opens its own TLS connection and checks the server against the devserver's CA. The
// result is null only when no HTTP answer arrived; an error status such as 500 is still a non-null
// result.
httplib::Result PostTo(const test::Devserver& server, const std::string& target, const std::string& body) {
  httplib::SSLClient client("127.0.0.1", server.port());
  client.set_ca_cert_path(server.ca());
  client.enable_server_certificate_verification(true);
  return client.Post(target, body, "application/json");
}

TEST(DevserverServices, AnswersInTheServiceShapesAndCountsRequests) {
  test::Devserver server({"--policy-need-update", "1", "--policy-download-url", "/files/new.exe"});
  ASSERT_TRUE(server.ok());
  auto policy = PostTo(server, "/pc_qvr/pcqvr_get_downloader_policy", "{}");
  ASSERT_TRUE(policy);
  const json p = json::parse(policy->body);
  EXPECT_EQ(p["msg"], "SUCCESS");
  EXPECT_EQ(p["data"]["need_update"], 1);
  // The setting was the path "/files/new.exe", so equality with the full URL shows that the answer
  // names the listener that was asked.
  EXPECT_EQ(p["data"]["download_url"], server.FileUrl("new.exe"));
  EXPECT_TRUE(p["data"].contains("policy_id") && p["data"].contains("supply_id"));

  auto feedback = PostTo(server, "/pcqvropen/pcqvr_recall", "{}");
  ASSERT_TRUE(feedback);
  // The "content" field is JSON text held inside the JSON answer, so it takes two parses: the
  // outer one reaches the string, the inner one yields the array.
  const json content = json::parse(json::parse(feedback->body)["queue"][0]["items"][0]["fieldS"]["content"].get<std::string>());
  EXPECT_TRUE(content[0]["zv_number"].is_number_integer());
  EXPECT_TRUE(content[0]["zv_group_link"].is_string());

  EXPECT_EQ(test::ServiceRequestCount(server, "policy"), 1);
  EXPECT_EQ(test::ServiceRequestCount(server, "feedback"), 1);
  EXPECT_EQ(test::ServiceRequestCount(server, "update"), 0);
}

TEST(DevserverServices, FailureModeRunsOutAfterItsCount) {
  test::Devserver server;
  ASSERT_TRUE(server.ok());
  // With a count of 2, the first two posts get 500 and the third gets the normal answer, without
  // another control call.
  ASSERT_TRUE(test::SetServiceMode(server, "update", "http500", 2));
  EXPECT_EQ(PostTo(server, "/v3/pcqvr_client_update", "{}")->status, 500);
  EXPECT_EQ(PostTo(server, "/v3/pcqvr_client_update", "{}")->status, 500);
  auto ok = PostTo(server, "/v3/pcqvr_client_update", "{}");
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(json::parse(ok->body)["code"], 0);
  EXPECT_FALSE(test::SetServiceMode(server, "nope", "http500"));
}

TEST(DevserverServices, UploadsStayInsideTheUploadFolder) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const fs::path uploads = fs::temp_directory_path() / ("velnora-svc-uploads-" + std::to_string(getpid()));
  test::Devserver server({"--upload-dir", uploads.string()});
  ASSERT_TRUE(server.ok());
  httplib::SSLClient client("127.0.0.1", server.port());
  client.set_ca_cert_path(server.ca());
  const httplib::MultipartFormDataItems form = {{"file", "log bytes", "data", "application/octet-stream"}};
  // In order: a climb out of the folder, an absolute path, a climb hidden behind a normal segment,
  // an empty segment, a backslash and an empty path. Each is query-encoded so that it reaches the
  // handler unchanged.
  for (const char* bad : {"../escape.7z", "/abs.7z", "a/../../b.7z", "a//b.7z", "a\\b.7z", ""}) {
    SCOPED_TRACE(bad);
    auto r = client.Post(std::string("/upload/callback_log?remote_path=") + httplib::detail::encode_query_param(bad), form);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
  }
  auto r = client.Post("/upload/callback_log?remote_path=velnora/diagnosis/2026/01/02/x.7z", form);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  std::ifstream in(uploads / "velnora/diagnosis/2026/01/02/x.7z");
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "log bytes");
  // A 400 alone would not show that nothing was written; "../escape.7z" would have landed beside
  // the upload folder.
  EXPECT_FALSE(fs::exists(uploads.parent_path() / "escape.7z"));
  std::error_code ec;
  fs::remove_all(uploads, ec);
}

}  // namespace
