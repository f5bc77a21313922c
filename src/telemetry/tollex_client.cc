/*
 * Keeps the process-wide reporting state and turns each reported event into a queued request. The
 * parameter maps are published as shared pointers to constant maps: setters build a new map and
 * swap it in, while readers copy the pointer under the mutex and read the map without it. Report
 * attaches only the event, common and fixed keys; the dynamic callbacks reach the transport as a
 * function pointer set in InitSDK. Parameters set later affect only records built after that.
 */
#include "telemetry/tollex_client.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "common/service_settings.h"
#include "device_id/device_id.h"
#include "telemetry/guid.h"
#include "telemetry/sdk_log.h"
#include "telemetry/transport_mgr.h"
#include "telemetry/utf8_normalize.h"

namespace telemetry {
namespace {

struct ClientState {
  std::mutex mu;  // guards the fields below (the maps are replaced, never changed in place)
  std::string app_key;
  // Both pointers start at empty maps, so readers can dereference them before any setter has run.
  std::shared_ptr<const EventParams> common = std::make_shared<EventParams>();
  std::shared_ptr<const DynamicParams> dynamic = std::make_shared<DynamicParams>();
  std::atomic<uint64_t> seq{0};
};

ClientState& State() {
  static ClientState* state = new ClientState();  // reporting threads may outlive main
  return *state;
}

}  // namespace

void TollexClient::InitSDK(const SdkConfig& config) {
  ClientState& state = State();
  SdkLogger::Instance().SetEnabled(config.debug);
  // Debug mode replaces the configured key altogether; the same choice goes to app_key() and to
  // the transport.
  const std::string app_key = config.debug ? kDebugAppKey : config.app_key;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    state.app_key = app_key;
  }
  TransportSettings settings;
  settings.app_key = app_key;
  settings.uploader_type = config.uploader_type;
  settings.use_event_store = config.use_event_store;
  settings.database_directory = config.database_directory;
  settings.stop_wait_ms = config.stop_wait_ms;
  settings.host = common::TelemetryHost();
  settings.port = common::TelemetryPort();
  settings.dynamic_values = &TollexClient::DynamicValues;
  TransportMgr::Instance().Start(settings);
  SdkLog(kLogInfo, "sdk init debug:%s, db path:%s", config.debug ? "true" : "false", config.database_directory);
}

// Merges params over the values already set: with A=1, B=2 stored, passing B=3 leaves A=1, B=3.
// Keys cannot be removed this way.
void TollexClient::set_common_params(const EventParams& params) {
  ClientState& state = State();
  auto next = std::make_shared<EventParams>();
  {
    std::lock_guard<std::mutex> lock(state.mu);
    *next = *state.common;
  }
  for (const auto& [key, value] : params) (*next)[key] = NormalizeUtf8(value);
  // Looked up after the merge, so a device id given by the caller, now or in an earlier call, wins
  // over the computed one.
  if (next->find("A3") == next->end()) (*next)["A3"] = device_id::GetDeviceId();
  SdkLog(kLogInfo, "Live Debug Device Id: %s", (*next)["A3"]);
  std::lock_guard<std::mutex> lock(state.mu);
  state.common = std::move(next);
}

void TollexClient::set_dynamic_params(DynamicParams params) {
  // The new map is built before the lock is taken, which keeps the time under the mutex to a
  // pointer move.
  auto next = std::make_shared<const DynamicParams>(std::move(params));
  std::lock_guard<std::mutex> lock(State().mu);
  State().dynamic = std::move(next);
}

EventParams TollexClient::common_params() {
  std::lock_guard<std::mutex> lock(State().mu);
  return *State().common;
}

std::string TollexClient::app_key() {
  std::lock_guard<std::mutex> lock(State().mu);
  return State().app_key;
}

EventRecord TollexClient::BuildRecord(const std::string& event_code, const EventParams& params) {
  ClientState& state = State();
  const int64_t now = NowMs();
  std::shared_ptr<const EventParams> common;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    common = state.common;
  }
  EventRecord record;
  for (const auto& [key, value] : params) record[key] = NormalizeUtf8(value);
  // Not normalised again: set_common_params did that when it stored them.
  for (const auto& [key, value] : *common) record[key] = value;
  record["event_time"] = std::to_string(now);
  record["event_code"] = event_code;
  // The atomic increment gives concurrent reporters distinct numbers without the mutex; the first
  // record of a process gets 0.
  record["seq"] = std::to_string(state.seq.fetch_add(1));
  record["log_version"] = kSdkVersion;
  const std::optional<Guid> guid = NewGuid();
  // Failure to make a GUID does not lose the event; it goes out with an empty log_id.
  record["log_id"] = guid ? FormatGuid(*guid) : std::string();
  record["report_count"] = "0";
  return record;
}

EventRecord TollexClient::DynamicValues() {
  std::shared_ptr<const DynamicParams> dynamic;
  {
    std::lock_guard<std::mutex> lock(State().mu);
    // Only the pointer is copied under the lock. The callbacks run after its release, so a slow
    // one does not hold up reporters, and one that calls back into this class does not deadlock.
    dynamic = State().dynamic;
  }
  EventRecord values;
  // An empty std::function would throw when called, so its key gets an empty string instead.
  for (const auto& [key, function] : *dynamic) values[key] = NormalizeUtf8(function ? function() : std::string());
  return values;
}

void TollexClient::Report(const std::string& event_code, const EventParams& params) {
  EventRecord record = BuildRecord(event_code, params);
  // Must come before the record is moved into the request.
  const int64_t event_time = EventTimeOf(record, NowMs());
  // The scheduler's worker gives the request its uploader.
  auto request = std::make_shared<TollexRequest>(event_code, std::move(record), nullptr);
  request->priority = 0;
  request->event_time = event_time;
  TransportMgr::Instance().Enqueue(std::move(request));
}

void TollexClient::Shutdown() {
  // The transport goes first, so that uploads failing during its stop can still write to the log.
  TransportMgr::Instance().Stop();
  SdkLogger::Instance().Stop();
}

}  // namespace telemetry
