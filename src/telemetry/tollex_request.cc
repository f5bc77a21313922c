#include "telemetry/tollex_request.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "telemetry/request_packer.h"

namespace telemetry {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t NowSeconds() { return NowMs() / 1000; }

bool TollexRequest::Pack(std::string_view app_key, const TransportKey& key, std::string* error) {
  body.clear();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (PackFrame(app_key, key, event_code, record, NowMs(), &body, error)) return true;
    body.clear();
  }
  return false;
}

std::string TollexRequest::RecordJson() const {
  // Values are UTF-8 (the reporter normalises them); a stray invalid byte
  // is replaced rather than failing the store.
  return nlohmann::json(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace telemetry
