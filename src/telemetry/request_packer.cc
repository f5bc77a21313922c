/*
 * Packing and unpacking mirror each other: UnpackFrame undoes PackFrame's steps in reverse order,
 * so a change to one side needs its match in the other. Both stop at the first step that fails and
 * leave the reason in *error. Compression comes before encryption because ciphertext hardly
 * compresses.
 */
#include "telemetry/request_packer.h"

#include "telemetry/transport_crypto.h"

namespace telemetry {

bool PackFrame(std::string_view app_key, const TransportKey& key, std::string_view event_code,
               const EventRecord& record, int64_t now_ms, std::string* frame, std::string* error) {
  int status = 0;
  const std::string package = EncodeRequestPackage(app_key, event_code, record, now_ms, &status);
  if (status != 0) {
    *error = "RequestPackage encoding failed, code " + std::to_string(status);
    return false;
  }
  std::string compressed, cipher;
  if (!Gzip(package, &compressed)) {
    *error = "gzip failed";
    return false;
  }
  // CBC works on whole 16-byte blocks, so the gzip bytes are padded first; UnpackFrame strips the
  // padding with UnpadBlock.
  if (!AesCbcEncrypt(key.key, PadBlock(compressed), &cipher)) {
    *error = "AES encryption failed";
    return false;
  }
  const std::string socket_package = EncodeSocketRequest(SocketRequestHead(key.encrypted), cipher);
  if (socket_package.empty()) {
    *error = "SocketRequestPackage encoding failed";
    return false;
  }
  // The frame adds 4 bytes: a package of 65532 bytes would make 65536, one more than 16 bits can
  // hold.
  if (!FramePackage(socket_package, frame)) {
    *error = "frame of " + std::to_string(socket_package.size() + 4) + " bytes exceeds the 16-bit length field";
    return false;
  }
  return true;
}

bool UnpackFrame(std::string_view frame, const RsaKey& private_key, DecodedRequestPackage* package,
                 std::string* transport_key, std::string* error) {
  std::string_view socket_package;
  StringPairs head;
  std::string body;
  if (!Unframe(frame, &socket_package, error) || !DecodeSocketRequest(socket_package, &head, &body, error)) {
    return false;
  }
  std::string encrypted_key;
  for (const auto& [k, v] : head) {
    if (k == "tol_key") encrypted_key = v;
  }
  std::string cipher_key, plain, compressed, bytes;
  // The size test admits only a 16-byte AES key. *transport_key is filled here, so it can hold a
  // key even when a later step returns false.
  if (!Base64Decode(encrypted_key, &cipher_key) || !private_key.Decrypt(cipher_key, transport_key) ||
      transport_key->size() != 16) {
    *error = "transport key cannot be decrypted";
    return false;
  }
  if (body.size() % 16 != 0 || !AesCbcDecrypt(*transport_key, body, &plain) || !UnpadBlock(&plain)) {
    *error = "body cannot be decrypted";
    return false;
  }
  if (!Gunzip(plain, &bytes)) {
    *error = "body is not gzip";
    return false;
  }
  return DecodeRequestPackage(bytes, package, error);
}

}  // namespace telemetry
