// The settings of one downloader instance, the current download's URL and
// target, and its callbacks. Only the run changes url/target_path; the rest
// keeps the defaults unless the owner sets them before a start.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "devar/result.h"
#include "devar/stop_event.h"

namespace devar {

// The companions of a download's target: the temporary file the bytes are
// written into and the index file a later run resumes from.
inline constexpr char kTempSuffix[] = ".temp";
inline constexpr char kIndexSuffix[] = ".dvindex";

using ResultCallback = std::function<void(Result)>;
using ProgressCallback = std::function<void(int64_t total, int64_t downloaded)>;
using SpeedCallback = std::function<void(int64_t bytes_per_second)>;
using VerboseCallback = std::function<void(const std::string& line)>;

struct DownloadOptions {
  bool check_redirect_url = true;
  bool use_content_md5 = false;
  bool probe_with_head = true;
  int32_t thread_number = 1;
  int32_t disk_cache_size = 20971520;
  int32_t max_speed = -1;
  // A transfer that receives nothing for min_speed_duration seconds is cut
  // (and its slice retried), and a connection not made within
  // network_conn_timeout milliseconds is given up: a silent server never
  // holds a download. The installer's own limits are the same by default.
  int32_t min_speed = 1;
  int32_t min_speed_duration = 30;
  int32_t tmp_file_expired_time = -1;
  int32_t fetch_file_info_retry_times = 1;
  int32_t network_conn_timeout = 15000;
  int32_t slice_max_failed_times = 3;
  int32_t slice_policy = 0;
  int64_t slice_policy_value = 0;
  int32_t hash_verify_policy = 0;
  int32_t hash_type = 0;  // 0 MD5, 1 CRC32, 2 SHA-1, 3 SHA-256
  std::string hash_value;
  ResultCallback result_callback;
  ProgressCallback progress_callback;
  SpeedCallback speed_callback;
  VerboseCallback verbose_callback;
  StopEvent stop_event;
  std::string url;
  std::string target_path;  // normalised Windows path of the result file
  std::map<std::string, std::string> http_headers;
  std::string proxy;
  int32_t keep_partial_policy = 0;
  // How often a transfer writes its buffers out and rewrites the index: what
  // a crash can lose.
  int32_t index_save_interval_ms = 10000;
  // A slice a busy server refuses (429, 503) waits as its Retry-After says,
  // never longer than this; without one, 1 s doubled per refusal in a row.
  int32_t busy_wait_max_seconds = 60;
  // Refusals fail a slice only when no transfer of the download has been
  // accepted for this long and nothing else runs.
  int32_t busy_give_up_seconds = 300;
  // Extra trusted CA certificates (PEM file, host path) besides the system's;
  // certificates are always verified.
  std::string ca_file;
};

}  // namespace devar
