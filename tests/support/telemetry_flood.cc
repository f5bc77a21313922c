// telemetry_flood: reports events through the real reporter as fast as it
// can and waits for them to be delivered; prints one JSON line of figures.
// Used by the telemetry scenarios and the telemetry benchmark.
//
//   telemetry_flood [--count N] [--rate EVENTS_PER_S] [--wait-delivered SECONDS]
//                   [--wait-idle SECONDS]
//
// The prefix's settings say where the collector is (TelemetryHost,
// TelemetryPort, TelemetryPublicKeyFile). With --wait-delivered it waits
// until nothing is left to send and the event store is empty, or the time
// is up; with --wait-idle only until nothing is left in memory (what failed
// three times in a row waits in the store for its next load). Then it stops
// the client as the installer does.
#include <sys/resource.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/product_settings.h"
#include "platform/paths.h"
#include "telemetry/reporter.h"
#include "telemetry/request_storage.h"
#include "telemetry/transport_mgr.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int64_t StoredRows() {
  const telemetry::SdkConfig config = telemetry::BuildSdkConfig();
  const std::string path = platform::HostPath(config.database_directory + "\\" +
                                               telemetry::RequestStorage::FileName(telemetry::TollexClient::app_key()))
                               .string();
  try {
    SQLite::Database db(path, SQLite::OPEN_READONLY, 2000);
    return db.execAndGet("SELECT COUNT(*) FROM tollex_events").getInt64();
  } catch (const std::exception&) {
    return -1;
  }
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  double rate = 0;
  double wait_delivered = 0;
  double wait_idle = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--count") count = std::atoi(argv[i + 1]);
    else if (a == "--rate") rate = std::atof(argv[i + 1]);
    else if (a == "--wait-delivered") wait_delivered = std::atof(argv[i + 1]);
    else if (a == "--wait-idle") wait_idle = std::atof(argv[i + 1]);
  }
  common::ProductSettings::Instance().Init("Velnora");
  telemetry::InitReporter({});
  const double cpu_start = CpuSeconds();
  const auto start = Clock::now();
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    telemetry::Report("flood", {{"i", std::to_string(i)}});
    const auto t1 = Clock::now();
    if (i > 0) latencies.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    // The first report goes on its own thread; the later ones must not
    // race past it, or they would all take the first-report path.
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (rate > 0) std::this_thread::sleep_until(start + std::chrono::duration<double>((i + 1) / rate));
  }
  const auto reported = Clock::now();
  telemetry::TransportMgr& mgr = telemetry::TransportMgr::Instance();
  while (mgr.new_count() > 0 && Seconds(start, Clock::now()) < 600) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto stored = Clock::now();
  bool delivered = false;
  auto done = Clock::now();
  if (wait_delivered > 0 || wait_idle > 0) {
    const double limit = wait_delivered > 0 ? wait_delivered : wait_idle;
    while (Seconds(stored, Clock::now()) < limit) {
      if (mgr.idle() && (wait_delivered == 0 || StoredRows() == 0)) {
        delivered = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done = Clock::now();
  }
  const double cpu = CpuSeconds() - cpu_start;
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
  };
  std::printf(
      "{\"count\":%d,\"report_p50_us\":%.2f,\"report_p99_us\":%.2f,\"report_s\":%.3f,\"stored_s\":%.3f,"
      "\"delivered\":%s,\"delivered_s\":%.3f,\"cpu_s\":%.3f,\"rows_left\":%lld}\n",
      count, pct(0.5), pct(0.99), Seconds(start, reported), Seconds(start, stored), delivered ? "true" : "false",
      Seconds(start, done), cpu, static_cast<long long>(StoredRows()));
  std::fflush(stdout);
  telemetry::ShutdownReporter();
  return 0;
}
