/*
 * Turns one telemetry event into request bytes and reads such bytes back, one function per layer.
 * On the way out EncodeRequestPackage writes the outer fields around the event's own; the caller
 * compresses and encrypts the result, then passes it through EncodeSocketRequest and FramePackage.
 * The way in runs backwards through Unframe, DecodeSocketRequest and, after decryption,
 * DecodeRequestPackage. The functions share no state: results travel through return values and out
 * parameters.
 */
#include "telemetry/request_packages.h"

#include <charconv>

#include "telemetry/tag_reader.h"

namespace telemetry {

// Works byte by byte. The bytes of a multi-byte UTF-8 character are all 0x80 or above and match no
// case, so such text stays intact. A "\r\n" pair becomes two blanks.
std::string EscapeRecordValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\n':
      case '\r': out += ' '; break;
      case '&': out += "%26"; break;
      case '+': out += "%2B"; break;
      case '=': out += "%3D"; break;
      case '|': out += "%7C"; break;
      default: out += c;
    }
  }
  return out;
}

int64_t EventTimeOf(const EventRecord& record, int64_t now_ms) {
  const auto it = record.find("event_time");
  if (it == record.end()) return now_ms;
  const std::string& text = it->second;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use and reports success for "12x" with 12,
  // hence the check that it reached the end. A number beyond 64 bits also falls back to now_ms.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return now_ms;
  return value;
}

void WriteEventRecordFields(TagWriter& writer, std::string_view event_code, const EventRecord& record,
                            int64_t now_ms) {
  writer.WriteString("", 0);
  writer.WriteString("", 1);
  writer.WriteString("", 2);
  writer.WriteString(event_code, 3);
  writer.WriteInt(0, 4);
  // The map iterates in key order, which fixes the order on the wire. Keys are copied unescaped.
  StringPairs escaped;
  escaped.reserve(record.size());
  for (const auto& [key, value] : record) escaped.emplace_back(key, EscapeRecordValue(value));
  writer.WriteStringMap(escaped, 5);
  writer.WriteByteList("", 6);
  writer.WriteInt(EventTimeOf(record, now_ms), 7);
  writer.WriteInt(1, 8);
  writer.WriteInt(1, 9);
  writer.WriteString("", 10);
}

std::string EncodeRequestPackage(std::string_view app_key, std::string_view event_code, const EventRecord& record,
                                 int64_t now_ms, int* status) {
  TagWriter writer;
  writer.WriteInt(2, 0);
  writer.WriteString(app_key, 1);
  writer.WriteString("", 2);
  writer.WriteString(kSdkVersion, 3);
  // The count must match the number of structs that follow; list elements carry tag 0.
  writer.WriteListHead(1, 4);
  writer.WriteStructBegin(0);
  WriteEventRecordFields(writer, event_code, record, now_ms);
  writer.WriteStructEnd();
  writer.WriteString("", 5);
  writer.WriteStringMap({}, 6);
  writer.WriteString("", 7);
  writer.WriteString("", 8);
  writer.WriteString("", 9);
  writer.WriteString("win", 10);
  *status = writer.status();
  return writer.status() == 0 ? writer.Take() : std::string();
}

StringPairs SocketRequestHead(std::string_view encrypted_key) {
  return {{"sdk_platform", "2"},       {"encr_type", "rsapost"}, {"version", "v2"},
          {"cmd", "request_v2"},       {"tol_key", std::string(encrypted_key)},
          {"wup_version", "3.0"},      {"TYPE_COMPRESS", "2"}};
}

// Has no status to report, so the caller must take an empty result as failure.
std::string EncodeSocketRequest(const StringPairs& head, std::string_view body) {
  TagWriter writer;
  writer.WriteStringMap(head, 0);
  writer.WriteByteList(body, 1);
  return writer.status() == 0 ? writer.Take() : std::string();
}

// The 4 covers two length bytes and the line end: "abc" gives 7. A refused package leaves *frame
// untouched. The package must not point into *frame, which is cleared before the copy.
bool FramePackage(std::string_view package, std::string* frame) {
  const size_t total = package.size() + 4;
  if (total > kMaxFrameSize) return false;
  frame->clear();
  frame->reserve(total);
  frame->push_back(static_cast<char>(total >> 8));
  frame->push_back(static_cast<char>(total & 0xFF));
  frame->append(package);
  frame->append("\r\n");
  return true;
}

bool Unframe(std::string_view frame, std::string_view* package, std::string* error) {
  if (frame.size() < 4) {
    *error = "frame shorter than its length field and line end";
    return false;
  }
  // Without the casts a byte such as 0xFF could be sign-extended to a negative number where char
  // is signed.
  const size_t total = (static_cast<uint8_t>(frame[0]) << 8) | static_cast<uint8_t>(frame[1]);
  if (total != frame.size() || frame.substr(frame.size() - 2) != "\r\n") {
    *error = "frame length or line end does not match";
    return false;
  }
  *package = frame.substr(2, frame.size() - 4);
  return true;
}

bool DecodeSocketRequest(std::string_view package, StringPairs* head, std::string* body, std::string* error) {
  TagReader reader(package);
  if (reader.ReadStringMap(head, 0, true) && reader.ReadByteList(body, 1, true)) return true;
  *error = reader.error();
  return false;
}

// Events are appended to out, so pass a fresh one.
bool DecodeRequestPackage(std::string_view bytes, DecodedRequestPackage* out, std::string* error) {
  TagReader reader(bytes);
  int64_t count = 0;
  bool ok = reader.ReadInt32(&out->version, 0, true) && reader.ReadString(&out->app_key, 1, true) &&
            reader.ReadString(&out->sdk_version, 3, true) && reader.ReadListHead(&count, 4, true);
  for (int64_t i = 0; ok && i < count; ++i) {
    DecodedEvent event;
    int64_t zero = 0;
    // Fields are read in ascending tag order.
    ok = reader.EnterStruct(0, true) && reader.ReadString(&event.event_code, 3, true) &&
         reader.ReadInt32(&zero, 4, false) && reader.ReadStringMap(&event.record, 5, true) &&
         reader.ReadInt64(&event.event_time, 7, true) && reader.LeaveStruct();
    // Only a completely read event is added; those before a failing one remain in out.
    if (ok) out->events.push_back(std::move(event));
  }
  ok = ok && reader.ReadString(&out->platform, 10, false);
  if (!ok) *error = reader.error();
  return ok;
}

}  // namespace telemetry
