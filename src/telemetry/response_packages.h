// What the collection service answers, in the tag encoding, framed like a
// request (u16 length | package | "\r\n"):
//
//   SocketResponsePackage = 0: int32 code | 1: map head | 2: byte list body |
//                           3: message (only when non-empty)
//   body = AES(pad(gzip(packet)))
//   packet = 4 bytes (skipped by the reader; the collector writes the
//            packet's length) | 1: short version | 2: char packet type |
//            3: int32 message type (optional) | 4: int32 request id |
//            5: servant | 6: function | 7: byte list payload |
//            8: int32 time-out (optional) | 9: context map (optional) |
//            10: status map (optional)
//   payload = map text -> byte list (tag 0); the first entry holds the
//             ResponsePackage as a struct with tag 0
//   ResponsePackage = 0: result code | 1: text | 2: int64 (optional) | 3: text
//
// The client relies only on the result code: -1 means "not accepted".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "telemetry/tag_writer.h"

namespace telemetry {

struct SocketResponse {
  int64_t code = 0;
  StringPairs head;
  std::string body;
  std::string message;
};

struct ResponsePacket {
  int64_t version = 3;
  int64_t packet_type = 0;
  int64_t message_type = 0;
  int64_t request_id = 0;
  std::string servant;
  std::string function;
  StringPairs payload;  // text -> encoded bytes
  int64_t timeout = 0;
  StringPairs context;
  StringPairs status;
};

struct ResponsePackage {
  int64_t result = 0;
  std::string text;
  int64_t stamp = 0;
  std::string detail;
};

std::string EncodeSocketResponse(const SocketResponse& response);
bool DecodeSocketResponse(std::string_view bytes, SocketResponse* out, std::string* error);

// The packet with its 4 leading bytes.
std::string EncodeResponsePacket(const ResponsePacket& packet);
bool DecodeResponsePacket(std::string_view bytes, ResponsePacket* out, std::string* error);

// The ResponsePackage as a struct with tag 0.
std::string EncodeResponsePackage(const ResponsePackage& package);
bool DecodeResponsePackage(std::string_view bytes, ResponsePackage* out, std::string* error);

}  // namespace telemetry
