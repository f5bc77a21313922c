// Helpers of the downloader's tests: a devserver with served files, a
// download run that collects the diagnostic lines, and the server's counters.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "devar/devar.h"
#include "platform/paths.h"
#include "tests/support/devserver.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"

namespace devar::testing {

// Supplies repeatable file contents, a bounded wait for a download, a record of its diagnostic
// lines and the server's counters for a file. RandomBytes gives the same bytes for the same size
// and seed, so a test can rebuild what it expects. Lines stores only what arrives after its
// construction, so it has to be attached before the run of interest.
inline std::string RandomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  // Fills whole 8-byte blocks. For n = 20 it writes at 0 and 8, and the loop after it fills 16 to
  // 19 with one generator call per byte.
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  for (size_t i = n - n % 8; i < n; ++i) s[i] = static_cast<char>(rng());
  return s;
}

using test::ReadFile;

// A libcurl write callback: it may run several times per response, hence the append, and returning
// anything but the size received would make curl abort the transfer.
inline size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Counters of the devserver for one served file.
inline nlohmann::json Stats(const test::Devserver& server, const std::string& name) {
  std::string body;
  CURL* c = curl_easy_init();
  const std::string url = server.https_base() + "/_stats?name=" + name;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Verification stays on, and the devserver's own CA is what makes its certificate acceptable.
  curl_easy_setopt(c, CURLOPT_CAINFO, server.ca().c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  // The transfer's result isn't checked here: with no body the parse gives a discarded value, not
  // an exception.
  return nlohmann::json::parse(body, nullptr, false);
}

// Collects the diagnostic lines of a Devar instance.
class Lines {
 public:
  explicit Lines(Devar& devar) {
    // The callback captures this, so the object must outlive any use of it by devar. A second
    // Lines on the same instance replaces the first one's callback. The lock allows lines to come
    // from another thread while a test reads.
    devar.options().verbose_callback = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    };
  }
  bool Has(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& l : lines_) {
      if (l == line) return true;
    }
    return false;
  }
  bool HasPrefix(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& l : lines_) {
      // rfind with position 0 tests only the start of the line and doesn't search the rest.
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  int Count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
  }
  std::string All() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::string all;
    // Joined without separators, so a search in the result can match across two lines.
    for (const auto& l : lines_) all += l;
    return all;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;  // guards lines_
  std::vector<std::string> lines_;
};

// Waits for a download (at most 120 s).
inline Result Wait(const std::shared_future<Result>& f) {
  // get() alone would block without limit. On a time-out the test is marked as failed but goes on
  // with an error result.
  if (f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "download did not end";
    return Result::UNKNOWN_ERROR;
  }
  return f.get();
}

}  // namespace devar::testing
