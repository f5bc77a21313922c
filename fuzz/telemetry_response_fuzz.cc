// The collector's answer: the judgement of a whole framed answer under the
// request's transport key, and each decoder behind the decryption on its
// own (the cipher would keep a fuzzer from ever reaching them).
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "telemetry/response_judge.h"
#include "telemetry/response_packages.h"
#include "telemetry/transport_crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  telemetry::JudgeResponse(text, "0123456789ABCDEF");
  std::string error, bytes;
  telemetry::SocketResponse socket_response;
  telemetry::DecodeSocketResponse(text, &socket_response, &error);
  telemetry::ResponsePacket packet;
  telemetry::DecodeResponsePacket(text, &packet, &error);
  telemetry::ResponsePackage package;
  telemetry::DecodeResponsePackage(text, &package, &error);
  telemetry::Gunzip(text, &bytes, 1 << 20);
  return 0;
}
