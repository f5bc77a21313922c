// The message record the maker's client programs exchange over channels,
// its wire form (compact JSON with sorted keys and one NUL), and the table
// of client types whose names are the channel names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ipc {

// Client types this program deals with.
constexpr int32_t kClientStore = 10001;
constexpr int32_t kClientInstaller = 10008;
constexpr int32_t kClientSdk = 20001;

struct IpcPacket {
  int32_t from = 0;
  int32_t to = 0;
  int32_t msg_id = 0;
  nlohmann::json data;
  std::optional<bool> uac;
  std::optional<bool> handle_self_ipc;
  std::optional<std::string> unique_id;
  std::optional<uint64_t> from_process_id;
  std::optional<uint64_t> to_process_id;
  std::optional<std::string> response_channel;
};

// Channel name of a client type; "UNKNOWN" for types not in the table.
std::string ClientTypeName(int32_t type);

// The packet as a JSON object; optional fields only when present.
nlohmann::json ToJson(const IpcPacket& packet);
// Compact JSON text followed by one NUL. Text that is not valid UTF-8 is
// sent with replacement characters instead of failing the send.
std::string Serialize(const IpcPacket& packet);
// Reads a received buffer: the JSON text up to the first NUL. False, and
// *out untouched, for anything that is not such a packet (no NUL, not JSON,
// nesting deeper than kMaxJsonDepth, a required key missing, a key of the
// wrong type or out of range).
bool ParsePacket(std::string_view buffer, IpcPacket* out);
constexpr int kMaxJsonDepth = 256;

// A new version-4 GUID written upper case without braces.
std::string NewUniqueId();

}  // namespace ipc
