// Turns one event into the frame sent to the collection service: the
// RequestPackage gzip-compressed, padded, encrypted with the transport key,
// wrapped in a SocketRequestPackage whose head carries the encrypted key,
// then framed (see request_packages.h for the layout).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "telemetry/request_packages.h"
#include "telemetry/transport_crypto.h"
#include "telemetry/transport_key.h"

namespace telemetry {

// False with *error set when a step fails, the frame included: a frame
// longer than its 16-bit length field can describe is refused.
bool PackFrame(std::string_view app_key, const TransportKey& key, std::string_view event_code,
               const EventRecord& record, int64_t now_ms, std::string* frame, std::string* error);

// The collector's side: the events inside a frame, decrypted with the
// private key the transport key was encrypted for. *transport_key receives
// the key (the answer is encrypted with it).
bool UnpackFrame(std::string_view frame, const RsaKey& private_key, DecodedRequestPackage* package,
                 std::string* transport_key, std::string* error);

}  // namespace telemetry
