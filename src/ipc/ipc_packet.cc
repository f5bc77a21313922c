/*
 * Turns message records into the bytes that travel on a channel and back, and names clients and
 * messages. On the way out, Serialize dumps the object ToJson builds; on the way in, ParsePacket
 * cuts the buffer at the NUL, parses under a depth limit and checks the fields through the small
 * Read helpers, which report failure by returning false. No mutable state is shared between
 * threads: the name table is fixed and the random device is per thread.
 */
#include "ipc/ipc_packet.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <map>
#include <random>

namespace ipc {

using nlohmann::json;

std::string ClientTypeName(int32_t type) {
  static const std::map<int32_t, std::string> kNames = {
      {0, "UNKNOWN"},          {10001, "AppStore"},       {10002, "Emulator"},
      {10003, "Service"},      {10004, "Update"},         {10005, "Uninstall"},
      {10006, "Assistant"},    {10007, "UNKNOWN"},        {10008, "Installer"},
      {10009, "Launcher"},     {20001, "PcqvrSdk"},       {20002, "DudazErazizeze"},
      {30001, "VizazazarUva"}, {40001, "GamehubStore"},   {50001, "CompanionSdk"},
      {60001, "StreamSdk"},    {70001, "CafeEdition"},
  };
  // 0 and 10007 are listed under the same name an unlisted type gets, so the result alone does not
  // tell the two apart.
  auto it = kNames.find(type);
  return it == kNames.end() ? "UNKNOWN" : it->second;
}

json ToJson(const IpcPacket& p) {
  json j = json::object();
  j["from"] = p.from;
  j["to"] = p.to;
  j["msg_id"] = p.msg_id;
  j["data"] = p.data;
  // These conditions ask whether the optional is present, not what it holds: uac = false and
  // to_process_id = 0 are still written.
  if (p.uac) j["uac"] = *p.uac;
  if (p.handle_self_ipc) j["handle_self_ipc"] = *p.handle_self_ipc;
  if (p.unique_id) j["unique_id"] = *p.unique_id;
  if (p.from_process_id) j["from_process_id"] = *p.from_process_id;
  if (p.to_process_id) j["to_process_id"] = *p.to_process_id;
  if (p.response_channel) j["response_channel"] = *p.response_channel;
  return j;
}

std::string Serialize(const IpcPacket& packet) {
  // A default dump would throw on bytes that are not UTF-8. A NUL inside a string is dumped as an
  // escape, so the one pushed below is the only raw NUL and the reader can cut at it.
  std::string text = ToJson(packet).dump(-1, ' ', false, json::error_handler_t::replace);
  text.push_back('\0');
  return text;
}

namespace {

bool ReadInt32(const json& v, int32_t* out) {
  if (!v.is_number_integer()) return false;
  // Unsigned values are range-checked as uint64_t: read as int64_t, 18446744073709551615 would
  // turn into -1 and pass the test further down.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    *out = static_cast<int32_t>(u);
    return true;
  }
  int64_t s = v.get<int64_t>();
  if (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<int32_t>(s);
  return true;
}

// Optional keys: absent leaves the field empty; present with the wrong
// type fails the whole packet.
bool ReadOptionalBool(const json& obj, const char* key, std::optional<bool>* out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

bool ReadOptionalString(const json& obj, const char* key, std::optional<std::string>* out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  // A JSON null counts as present, so it fails here instead of reading as absent.
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool ReadOptionalPid(const json& obj, const char* key, std::optional<uint64_t>* out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_number_unsigned()) return false;  // non-negative integers parse as unsigned
  *out = it->get<uint64_t>();
  return true;
}

}  // namespace

bool ParsePacket(std::string_view buffer, IpcPacket* out) {
  size_t nul = buffer.find('\0');
  if (nul == std::string_view::npos) return false;
  std::string_view text = buffer.substr(0, nul);

  struct TooDeep {};
  json j;
  try {
    // Throwing from the callback stops the parse at the first value past the limit, before the
    // rest of the tree is built. TooDeep is not a json::exception, hence its own catch.
    j = json::parse(text, [](int depth, json::parse_event_t, json&) {
      if (depth > kMaxJsonDepth) throw TooDeep{};
      return true;
    });
  } catch (const json::exception&) {
    return false;
  } catch (const TooDeep&) {
    return false;
  }
  if (!j.is_object()) return false;

  // Fields are gathered in a local packet because a later key can still fail after from, to and
  // msg_id were read.
  IpcPacket p;
  auto from = j.find("from");
  auto to = j.find("to");
  auto msg_id = j.find("msg_id");
  auto data = j.find("data");
  if (from == j.end() || to == j.end() || msg_id == j.end() || data == j.end()) return false;
  if (!ReadInt32(*from, &p.from) || !ReadInt32(*to, &p.to) || !ReadInt32(*msg_id, &p.msg_id))
    return false;
  // data may be of any JSON type, null included.
  p.data = std::move(*data);
  if (!ReadOptionalBool(j, "uac", &p.uac) ||
      !ReadOptionalBool(j, "handle_self_ipc", &p.handle_self_ipc) ||
      !ReadOptionalString(j, "unique_id", &p.unique_id) ||
      !ReadOptionalPid(j, "from_process_id", &p.from_process_id) ||
      !ReadOptionalPid(j, "to_process_id", &p.to_process_id) ||
      !ReadOptionalString(j, "response_channel", &p.response_channel))
    return false;
  *out = std::move(p);
  return true;
}

std::string NewUniqueId() {
  // Identifies a message, it protects nothing: the system's random device
  // is enough.
  static thread_local std::random_device device;
  std::array<uint8_t, 16> b{};
  for (size_t i = 0; i < b.size(); i += 4) {
    uint32_t r = device();
    for (size_t k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  // Only the top bits change: 0xA7 becomes 0x47 here, and 0xFF in b[8] becomes 0xBF, so the fourth
  // group starts with 8, 9, A or B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  uint32_t d1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                static_cast<uint32_t>(b[2]) << 8 | b[3];
  uint32_t d2 = static_cast<uint32_t>(b[4]) << 8 | b[5];
  uint32_t d3 = static_cast<uint32_t>(b[6]) << 8 | b[7];
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", d1, d2,
                     d3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace ipc
