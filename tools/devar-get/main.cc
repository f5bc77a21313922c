// devar-get: one download with the segmented downloader, for people and the
// benchmark. Prints the diagnostic lines, progress and speed, and the result
// name; the exit code is the result's value (0 only for SUCCESSED).
//
//   devar-get [OPTION]... URL TARGET      (--help lists the options)
//
// TARGET is a Windows path ("C:\...") of the emulated machine or a host path.
// SIGINT/SIGTERM stop the download cleanly, so that a later run resumes.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/ascii.h"
#include "devar/devar.h"
#include "platform/paths.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

constexpr char kUsage[] =
    "usage: devar-get [OPTION]... URL TARGET\n"
    "Downloads URL into TARGET (a Windows path of the emulated machine or a host path) over\n"
    "several ranged connections; a cut download resumes from TARGET.temp and TARGET.dvindex.\n"
    "\n"
    "  --threads N             connections at the same time (default 1)\n"
    "  --cache BYTES           write buffer shared by the connections (default 20971520)\n"
    "  --max-speed B/s         receive cap shared by the connections (default none)\n"
    "  --slice-size BYTES      cut the file into slices of this size (default: 10 MiB, or one\n"
    "                          slice up to 15 MiB)\n"
    "  --hash TYPE:VALUE       verify the finished file; TYPE is md5, crc32, sha1 or sha256\n"
    "  --ca FILE               also trust the CA certificates in FILE (PEM)\n"
    "  --connect-timeout SECS  give up a connection not made in SECS seconds (default 15)\n"
    "  --stall-seconds SECS    cut a transfer that receives nothing for SECS seconds and retry\n"
    "                          its slice (default 30; 0 waits for ever)\n"
    "  --save-seconds SECS     write the buffers out and rewrite the index this often\n"
    "                          (default 10)\n"
    "  --quiet                 print only the result\n"
    "  --help                  print this text\n"
    "\n"
    "The exit code is the result's number: 0 SUCCESSED, 11 ALREADY_DOWNLOADING (another\n"
    "downloader works on TARGET), 28 SLICE_DOWNLOAD_FAILED, ...\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool ToInt(const char* text, long long* out) {
  char* end = nullptr;
  *out = std::strtoll(text, &end, 10);
  return end && *end == '\0' && end != text;
}

// Seconds, fractions allowed; false unless a number from 0 to a day.
bool ToSeconds(const char* text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end && *end == '\0' && end != text && *out >= 0 && *out <= 86400;
}

bool ParseHash(const std::string& arg, devar::DownloadOptions* o) {
  const size_t colon = arg.find(':');
  if (colon == std::string::npos) return false;
  const std::string type = base::ToLower(arg.substr(0, colon));
  if (type == "md5") o->hash_type = 0;
  else if (type == "crc32") o->hash_type = 1;
  else if (type == "sha1") o->hash_type = 2;
  else if (type == "sha256") o->hash_type = 3;
  else return false;
  o->hash_value = arg.substr(colon + 1);
  return !o->hash_value.empty();
}

// A Windows path stays; a host path gets its Windows spelling.
std::string TargetPath(const std::string& arg) {
  const bool windows = (arg.size() >= 2 && std::isalpha(static_cast<unsigned char>(arg[0])) && arg[1] == ':') ||
                       arg.find('\\') != std::string::npos;
  if (windows) return arg;
  return platform::WindowsPath(std::filesystem::absolute(arg));
}

}  // namespace

int main(int argc, char** argv) {
  // libcurl's global state, once, before the downloader starts its threads.
  curl_global_init(CURL_GLOBAL_ALL);
  devar::Devar devar;
  devar::DownloadOptions& o = devar.options();
  bool quiet = false;
  std::string url, target;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    long long n = 0;
    double seconds = 0;
    auto value = [&](long long* out) { return i + 1 < argc && ToInt(argv[++i], out); };
    auto secs = [&](double* out) { return i + 1 < argc && ToSeconds(argv[++i], out); };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--threads" && value(&n)) {
      o.thread_number = static_cast<int32_t>(n);
    } else if (arg == "--cache" && value(&n)) {
      o.disk_cache_size = static_cast<int32_t>(n);
    } else if (arg == "--max-speed" && value(&n)) {
      o.max_speed = static_cast<int32_t>(n);
    } else if (arg == "--slice-size" && value(&n)) {
      o.slice_policy = 1;
      o.slice_policy_value = n;
    } else if (arg == "--hash" && i + 1 < argc) {
      if (!ParseHash(argv[++i], &o)) return Usage();
    } else if (arg == "--ca" && i + 1 < argc) {
      o.ca_file = std::filesystem::absolute(argv[++i]).string();
    } else if (arg == "--connect-timeout" && secs(&seconds)) {
      // libcurl takes 0 as its own default of 300 s: the shortest limit instead.
      o.network_conn_timeout = std::max(1, static_cast<int32_t>(seconds * 1000));
    } else if (arg == "--stall-seconds" && secs(&seconds)) {
      // libcurl counts the stall in whole seconds.
      const auto whole = static_cast<int32_t>(std::ceil(seconds));
      o.min_speed = whole > 0 ? 1 : -1;
      o.min_speed_duration = whole;
    } else if (arg == "--save-seconds" && secs(&seconds) && seconds > 0) {
      o.index_save_interval_ms = std::max(1, static_cast<int32_t>(seconds * 1000));
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (!arg.empty() && arg[0] != '-' && url.empty()) {
      url = arg;
    } else if (!arg.empty() && arg[0] != '-' && target.empty()) {
      target = arg;
    } else {
      return Usage();
    }
  }
  if (url.empty() || target.empty()) return Usage();
  if (!quiet) {
    o.verbose_callback = [](const std::string& line) { std::fputs(line.c_str(), stdout); std::fflush(stdout); };
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  auto progress = [quiet](int64_t total, int64_t done) {
    if (!quiet) std::printf("progress: %lld/%lld\n", static_cast<long long>(done), static_cast<long long>(total));
    std::fflush(stdout);
  };
  auto speed = [quiet](int64_t bytes_per_second) {
    if (!quiet) std::printf("speed: %lld B/s\n", static_cast<long long>(bytes_per_second));
    std::fflush(stdout);
  };
  auto future = devar.start(url, TargetPath(target), {}, progress, speed);
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (g_stop) devar.stop();
  }
  const devar::Result result = future.get();
  std::printf("result: %s\n", devar::ResultName(result));
  std::fflush(stdout);
  return static_cast<int>(result);
}
