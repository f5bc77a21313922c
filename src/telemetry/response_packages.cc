/*
 * Converts the three nested layers of a response to and from tagged fields. The tag numbers and
 * their order are the wire format, so an encoder and its decoder have to agree on both. Decoders
 * stop at the first field that cannot be read and pass on the reader's error; the output may then
 * be partly filled.
 */
#include "telemetry/response_packages.h"

#include "telemetry/tag_reader.h"

namespace telemetry {

std::string EncodeSocketResponse(const SocketResponse& response) {
  TagWriter writer;
  writer.WriteInt(response.code, 0);
  writer.WriteStringMap(response.head, 1);
  writer.WriteByteList(response.body, 2);
  // An empty message is left out altogether, which is why the decoder reads tag 3 as optional.
  if (!response.message.empty()) writer.WriteString(response.message, 3);
  return writer.Take();
}

bool DecodeSocketResponse(std::string_view bytes, SocketResponse* out, std::string* error) {
  TagReader reader(bytes);
  if (reader.ReadInt32(&out->code, 0, true) && reader.ReadStringMap(&out->head, 1, true) &&
      reader.ReadByteList(&out->body, 2, true) && reader.ReadString(&out->message, 3, false)) {
    return true;
  }
  *error = reader.error();
  return false;
}

std::string EncodeResponsePacket(const ResponsePacket& packet) {
  // The payload map is written by a writer of its own and then embedded as a plain byte list at
  // tag 7. Its entries are written by hand: the map head, the entry count, then for each entry the
  // key at tag 0 and the bytes at tag 1.
  TagWriter payload;
  payload.WriteHead(kTagMap, 0);
  payload.WriteInt(static_cast<int64_t>(packet.payload.size()), 0);
  for (const auto& [key, bytes] : packet.payload) {
    payload.WriteString(key, 0);
    payload.WriteByteList(bytes, 1);
  }
  TagWriter writer;
  writer.WriteInt(packet.version, 1);
  writer.WriteInt(packet.packet_type, 2);
  writer.WriteInt(packet.message_type, 3);
  writer.WriteInt(packet.request_id, 4);
  writer.WriteString(packet.servant, 5);
  writer.WriteString(packet.function, 6);
  writer.WriteByteList(payload.bytes(), 7);
  writer.WriteInt(packet.timeout, 8);
  writer.WriteStringMap(packet.context, 9);
  writer.WriteStringMap(packet.status, 10);
  const std::string& body = writer.bytes();
  // The size counts its own 4 bytes and is written high byte first: a body of 300 bytes gives 304,
  // or 00 00 01 30.
  const uint32_t size = static_cast<uint32_t>(body.size() + 4);
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
  return out + body;
}

bool DecodeResponsePacket(std::string_view bytes, ResponsePacket* out, std::string* error) {
  TagReader reader(bytes);
  std::string payload;
  // Skip(4) passes over the size prefix. The tags start at 1 here, not at 0.
  bool ok = reader.Skip(4) && reader.ReadShort(&out->version, 1, true) &&
            reader.ReadChar(&out->packet_type, 2, true) && reader.ReadInt32(&out->message_type, 3, false) &&
            reader.ReadInt32(&out->request_id, 4, true) && reader.ReadString(&out->servant, 5, true) &&
            reader.ReadString(&out->function, 6, true) && reader.ReadByteList(&payload, 7, true) &&
            reader.ReadInt32(&out->timeout, 8, false) && reader.ReadStringMap(&out->context, 9, false) &&
            reader.ReadStringMap(&out->status, 10, false);
  if (!ok) {
    *error = reader.error();
    return false;
  }
  // The byte list from tag 7 is a tagged stream in itself, so it needs a second reader, whose
  // error is reported separately.
  TagReader payload_reader(payload);
  if (!payload_reader.ReadByteListMap(&out->payload, 0, true)) {
    *error = payload_reader.error();
    return false;
  }
  return true;
}

std::string EncodeResponsePackage(const ResponsePackage& package) {
  TagWriter writer;
  // The fields sit inside a struct at tag 0, and their own tags start again from 0 within it.
  writer.WriteStructBegin(0);
  writer.WriteInt(package.result, 0);
  writer.WriteString(package.text, 1);
  writer.WriteInt(package.stamp, 2);
  writer.WriteString(package.detail, 3);
  writer.WriteStructEnd();
  return writer.Take();
}

bool DecodeResponsePackage(std::string_view bytes, ResponsePackage* out, std::string* error) {
  TagReader reader(bytes);
  if (reader.EnterStruct(0, true) && reader.ReadInt32(&out->result, 0, true) &&
      reader.ReadString(&out->text, 1, true) && reader.ReadInt64(&out->stamp, 2, false) &&
      reader.ReadString(&out->detail, 3, true) && reader.LeaveStruct()) {
    return true;
  }
  *error = reader.error();
  return false;
}

}  // namespace telemetry
