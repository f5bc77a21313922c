/*
 * Judging peels a response layer by layer: frame, socket response, decryption, gzip, packet,
 * package. BuildResponseFrame puts the same layers on, so the two must change together. Both need
 * the transport key of the request being answered.
 */
#include "telemetry/response_judge.h"

#include "telemetry/request_packages.h"
#include "telemetry/transport_crypto.h"

namespace telemetry {

ResponseVerdict JudgeResponse(std::string_view response, std::string_view key) {
  if (response.empty()) return ResponseVerdict::kEmptyAsSuccess;
  // A frame has 2 bytes before and 2 after its content. Shorter input would make size() - 4 below
  // wrap around to a huge length.
  if (response.size() < 4) return ResponseVerdict::kParseFailedAsSuccess;
  std::string error, plain, bytes;
  SocketResponse socket_response;
  ResponsePacket packet;
  ResponsePackage package;
  // The order matters: each step reads what the previous one wrote, and the payload must be known
  // to hold an entry before front() is used. The entry's name is not looked at.
  if (!DecodeSocketResponse(response.substr(2, response.size() - 4), &socket_response, &error) ||
      !AesCbcDecrypt(key, socket_response.body, &plain) || !Gunzip(plain, &bytes) ||
      !DecodeResponsePacket(bytes, &packet, &error) || packet.payload.empty() ||
      !DecodeResponsePackage(packet.payload.front().second, &package, &error)) {
    return ResponseVerdict::kParseFailedAsSuccess;
  }
  return package.result == -1 ? ResponseVerdict::kRejected : ResponseVerdict::kAccepted;
}

std::string BuildResponseFrame(std::string_view key, int32_t result_code) {
  ResponsePackage package;
  package.result = result_code;
  package.text = result_code == 0 ? "ok" : "rejected";
  ResponsePacket packet;
  packet.version = 3;
  packet.servant = "tollex";
  packet.function = "report";
  packet.payload = {{"rsp", EncodeResponsePackage(package)}};
  std::string compressed, cipher, frame;
  if (!Gzip(EncodeResponsePacket(packet), &compressed) || !AesCbcEncrypt(key, PadBlock(compressed), &cipher)) {
    return {};
  }
  SocketResponse socket_response;
  socket_response.code = 0;
  socket_response.head = {{"cmd", "response_v2"}};
  socket_response.body = cipher;
  if (!FramePackage(EncodeSocketResponse(socket_response), &frame)) return {};
  return frame;
}

}  // namespace telemetry
