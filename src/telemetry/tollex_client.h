// The telemetry client's public face. InitSDK takes the SDK configuration
// and starts the scheduler; set_common_params and set_dynamic_params give
// what every event carries; Report turns one event into a request and
// queues it. Report may be called from any thread, never blocks on the
// network or the store and never fails towards its caller.
//
// An event's record is built in this order, each step replacing the value
// of an existing key: the event's parameters (UTF-8 normalised), the common
// parameters, the fixed keys ("event_time", "event_code", "seq",
// "log_version", "log_id", "report_count") and the dynamic parameters
// (UTF-8 normalised). The dynamic parameters read registry values, which
// costs about a millisecond per event; so the scheduler's worker evaluates
// them once for all the events it takes from the reporters in one pass (at
// most 300 ms after they were reported, never before), keeping Report to a
// few microseconds. An event is never stored without them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "telemetry/request_packages.h"

namespace telemetry {

struct SdkConfig {
  std::string app_key;
  int uploader_type = 1;
  bool debug = false;
  std::string database_directory;  // Windows path
  bool use_event_store = true;
  int stop_wait_ms = 1000;
};

using EventParams = std::map<std::string, std::string>;
using DynamicParams = std::map<std::string, std::function<std::string()>>;

class TollexClient {
 public:
  // The app key used while debug is on.
  static constexpr char kDebugAppKey[] = "VLNR0DEBUGKEY001";

  static void InitSDK(const SdkConfig& config);
  static void set_common_params(const EventParams& params);
  static void set_dynamic_params(DynamicParams params);
  static void Report(const std::string& event_code, const EventParams& params);
  // Flushes and stops the scheduler (bounded by the stop wait), then the
  // SDK log.
  static void Shutdown();

  // The record Report queues: event, common and fixed keys.
  static EventRecord BuildRecord(const std::string& event_code, const EventParams& params);
  // The dynamic parameters' current values, UTF-8 normalised.
  static EventRecord DynamicValues();
  static EventParams common_params();
  static std::string app_key();
};

}  // namespace telemetry
