// One event on its way to the collection service: the record, its place in
// the event store, how often it was tried, and its frame. Shared between
// the scheduler's lists, the store and the sending task; only one thread
// touches it at a time (the reporter until it is queued, then the worker,
// or the pool thread running its upload).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "telemetry/request_packages.h"
#include "telemetry/tcp_uploader.h"
#include "telemetry/transport_key.h"

namespace telemetry {

class TollexRequest {
 public:
  TollexRequest(std::string event_code, EventRecord record, std::shared_ptr<TollexUploader> uploader)
      : event_code(std::move(event_code)), record(std::move(record)), uploader(std::move(uploader)) {}

  // Builds the frame into body: up to three attempts; body stays empty when
  // all fail (*error says why).
  bool Pack(std::string_view app_key, const TransportKey& key, std::string* error);
  // The record as stored: a JSON object of strings.
  std::string RecordJson() const;

  int64_t id = 0;          // row in the event store; 0 until stored
  int64_t event_time = 0;  // milliseconds since 1970
  int report_count = 0;    // send attempts so far
  int priority = 0;
  std::string event_code;
  EventRecord record;
  std::string body;  // the frame; empty until packed or when packing failed
  std::shared_ptr<TollexUploader> uploader;
};

using RequestPtr = std::shared_ptr<TollexRequest>;

int64_t NowMs();
int64_t NowSeconds();

}  // namespace telemetry
