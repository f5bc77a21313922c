// What a client sends the collection service, in the tag encoding:
//
//   frame = u16 big-endian total length (package + 4) | SocketRequestPackage | "\r\n"
//   SocketRequestPackage = map head (tag 0, entries in the order below) |
//                          byte list body (tag 1): AES(pad(gzip(RequestPackage)))
//   RequestPackage = 0: 2 | 1: app key | 2: "" | 3: "1.1.2.1" |
//                    4: list of one EventRecord struct | 5: "" | 6: {} |
//                    7: "" | 8: "" | 9: "" | 10: "win"
//   EventRecord = 0..2: "" | 3: event code | 4: 0 | 5: record (key order,
//                 values escaped) | 6: empty byte list | 7: event time (ms) |
//                 8: 1 | 9: 1 | 10: ""
//
// Both packages are written as bare fields, without a struct head. The
// decoders serve the collector and the tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/tag_writer.h"

namespace telemetry {

using EventRecord = std::map<std::string, std::string>;

inline constexpr char kSdkVersion[] = "1.1.2.1";
// The longest frame the 16-bit length field can describe.
constexpr size_t kMaxFrameSize = 0xFFFF;

// Line feed and carriage return become a blank; "&", "+", "=", "|" become
// %26, %2B, %3D, %7C.
std::string EscapeRecordValue(std::string_view value);
// The record's "event_time" as a decimal integer; now_ms when it is missing
// or not a number.
int64_t EventTimeOf(const EventRecord& record, int64_t now_ms);

void WriteEventRecordFields(TagWriter& writer, std::string_view event_code, const EventRecord& record,
                            int64_t now_ms);
// The RequestPackage's fields for one event; "" with *status set when the
// writer failed.
std::string EncodeRequestPackage(std::string_view app_key, std::string_view event_code, const EventRecord& record,
                                 int64_t now_ms, int* status);

// The head of a SocketRequestPackage carrying an RSA-encrypted transport key
// (Base64).
StringPairs SocketRequestHead(std::string_view encrypted_key);
std::string EncodeSocketRequest(const StringPairs& head, std::string_view body);
// False when the frame would be longer than kMaxFrameSize.
bool FramePackage(std::string_view package, std::string* frame);

struct DecodedEvent {
  std::string event_code;
  StringPairs record;  // values as sent (escaped)
  int64_t event_time = 0;
};
struct DecodedRequestPackage {
  int64_t version = 0;
  std::string app_key;
  std::string sdk_version;
  std::string platform;
  std::vector<DecodedEvent> events;
};

// The package inside a frame: the length field must match the frame and
// the frame must end with "\r\n".
bool Unframe(std::string_view frame, std::string_view* package, std::string* error);
bool DecodeSocketRequest(std::string_view package, StringPairs* head, std::string* body, std::string* error);
bool DecodeRequestPackage(std::string_view bytes, DecodedRequestPackage* out, std::string* error);

}  // namespace telemetry
