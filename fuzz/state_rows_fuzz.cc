// The state stores' row values: a row of install_states.db
// ("install_state") and the cached component list in OTable.db. The first
// input byte picks the decoder, the rest is the stored text.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "common/client_update_info.h"
#include "common/stores/install_states.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const nlohmann::json row = nlohmann::json::parse(fuzz::Text(data + 1, size - 1), nullptr, false);
  if (row.is_discarded()) return 0;
  if (data[0] & 1) {
    common::InstallStateFromJson(row);
  } else {
    try {
      row.get<data::ClientUpdateInfo>();
    } catch (const nlohmann::json::exception&) {
    }
  }
  return 0;
}
