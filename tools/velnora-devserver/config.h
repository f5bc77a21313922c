// Settings of the local devserver: where it listens, where its CA lives, what
// it serves. Filled from flags or a small JSON file; each service area adds the
// fields of its own switches here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DevserverConfig {
  std::string host = "127.0.0.1";
  int port = 0;         // HTTPS port; 0 picks a free one
  int http_port = -1;   // plain HTTP port for benchmarks; -1 off, 0 picks a free one
  std::string ca_dir;   // folder of the generated CA and server certificate
  std::string content_root;  // folder served under /files/
  int64_t rate_limit = 0;    // default bytes per second per connection for /files/; 0 none
  int worker_threads = 64;   // connections served at once per listener
  std::string server_cert = "good";  // or expired, not_yet_valid, wrong_name (test_ca.h)
  int64_t date_offset = 0;           // seconds added to the Date header of every answer
  // Service answers (services.h): a failure mode per service, "ok" answers
  // normally.
  std::string update_mode = "ok";
  std::string policy_mode = "ok";
  std::string app_detail_mode = "ok";
  std::string feedback_mode = "ok";
  std::string upload_mode = "ok";
  std::string upload_dir;               // received logs; default <content_root>/../uploads
  int policy_need_update = 0;           // downloader policy "need_update"
  std::string policy_download_url;      // downloader policy "download_url"
  int64_t feedback_number = 612345678;  // feedback group number
  std::string feedback_link = "https://qovira.morvane.com/feedback/join?group=612345678";
  int64_t huge_answer_bytes = 8 << 20;  // size of a "huge" answer
};

// Reads "--name value" flags (and "--config FILE", a JSON object whose keys are
// the flag names with '-' or '_'). Returns false with a message on a bad flag.
bool ParseDevserverArgs(int argc, char** argv, DevserverConfig* config, std::string* error);
