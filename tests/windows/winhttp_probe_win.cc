// velnora-winhttp-probe: one exchange of the second HTTP stack (WinHTTP in
// this build), for the scenarios under wine that drive it against the
// Linux devserver. Prints one JSON line with what the exchange came to.
//
//   velnora-winhttp-probe [--set NAME=VALUE]... [--trust-content-host URL]
//                         [--cancel-after-ms N] [--max-bytes N]
//                         post URL BODY | get URL TARGET | exchange VERB URL
//
// --set writes a REG_SZ value of the product key first (an empty value
// deletes it); post is WinHttpPost, get is WinHttpDownload with progress,
// exchange one raw requester exchange with the given verb.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http/http_requester.h"
#include "common/http/http_winhttp.h"
#include "common/http/transfer_cancel.h"
#include "common/product_settings.h"
#include "common/service_settings.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace {

int Usage() {
  std::fputs("usage: velnora-winhttp-probe [--set NAME=VALUE]... [--trust-content-host URL] [--cancel-after-ms N]\n"
             "       [--max-bytes N] post URL BODY | get URL TARGET | exchange VERB URL\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int cancel_after_ms = -1;
  long long max_bytes = -1;
  size_t i = 0;
  for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
    const std::string& value = args[i + 1];
    if (args[i] == "--set") {
      const size_t eq = value.find('=');
      if (eq == std::string::npos) return Usage();
      const std::string name = value.substr(0, eq);
      if (eq + 1 == value.size()) {
        platform::reg::DeleteValue(platform::Hive::kLocalMachine, common::ProductKey(), name);
      } else {
        common::ProductSettings::RegSetString(platform::Hive::kLocalMachine, common::ProductKey(), name,
                                              value.substr(eq + 1));
      }
    } else if (args[i] == "--trust-content-host") {
      common::TrustContentHost(value);
    } else if (args[i] == "--cancel-after-ms") {
      cancel_after_ms = std::stoi(value);
    } else if (args[i] == "--max-bytes") {
      max_bytes = std::stoll(value);
    } else {
      return Usage();
    }
  }
  if (args.size() - i != 3) return Usage();
  const std::string mode = args[i], first = args[i + 1], second = args[i + 2];

  nlohmann::json out;
  std::vector<double> progress;
  int64_t on_disk_at_half = -1;
  std::atomic<bool> stop{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread run([&] {
    common::TransferCancelScope scope(stop);
    if (mode == "post") {
      const common::HttpResponse r = common::WinHttpPost(first, second, "");
      out = {{"http_code", r.http_code}, {"error_code", r.error_code}, {"body", r.body}};
    } else if (mode == "get") {
      const std::filesystem::path target = platform::HostPath(second);
      const common::HttpResponse r = common::WinHttpDownload(first, second, [&](double p) {
        progress.push_back(p);
        if (p >= 50.0 && on_disk_at_half < 0) {
          std::error_code ec;
          const auto size = std::filesystem::file_size(target, ec);
          on_disk_at_half = ec ? 0 : static_cast<int64_t>(size);
        }
      });
      out = {{"http_code", r.http_code}, {"error_code", r.error_code}, {"progress", progress},
             {"on_disk_at_half", on_disk_at_half}};
    } else if (mode == "exchange") {
      common::WinHttpRequester requester;
      if (max_bytes >= 0) requester.SetMaxBytes(static_cast<size_t>(max_bytes));
      const bool received = requester.Exchange(second, first, /*raw=*/true);
      out = {{"received", received}, {"http_code", requester.StatusCode()},
             {"error_code", requester.last_error()}, {"bytes", requester.response_bytes().size()}};
    }
  });
  if (cancel_after_ms >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(cancel_after_ms));
    stop = true;
  }
  run.join();
  if (out.is_null()) return Usage();
  out["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
