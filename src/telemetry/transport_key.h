// The per-process transport key: 16 characters used as the AES-128 key (and
// vector) of every package, sent along encrypted with the collection
// service's RSA public key. The product's public key is built in; the
// setting TelemetryPublicKeyFile replaces it. When no fresh key can be made
// the fallback pair (setting TelemetryFallbackKey, built-in by default) is
// used.
#pragma once

#include <string>
#include <string_view>

namespace telemetry {

struct TransportKey {
  std::string key;        // 16 characters
  std::string encrypted;  // RSA PKCS #1 v1.5 of key, Base64, 172 characters
};

// The product's own RSA public key (1024 bits, PEM, subject public key info).
std::string_view BuiltInPublicKey();
// The fallback pair: the setting when it holds a well-formed pair, else
// the built-in one.
TransportKey FallbackTransportKey();
// The public key from TelemetryPublicKeyFile when set and readable, else
// the built-in one.
std::string PublicKeyPem();

// A fresh key (8 random bytes as 16 upper-case hex digits) encrypted with
// the public key; the fallback when that fails or the result is not 172
// characters long.
TransportKey MakeTransportKey(std::string_view public_key_pem, const TransportKey& fallback);

// The process's key, made on first use and read-only afterwards.
const TransportKey& ProcessTransportKey();

}  // namespace telemetry
