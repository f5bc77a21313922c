#include "telemetry/transport_key.h"

#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/hex.h"
#include "common/service_settings.h"
#include "telemetry/sdk_log.h"
#include "telemetry/transport_crypto.h"

namespace telemetry {
namespace {

constexpr char kBuiltInPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDWHx2llExETzDILGZhe50tEvIH\n"
    "NOslR4hQ3o9liYIV6c46XgIUqX+7gRET+k/z1btGafryL0VAoBUtYuGmL/uuwayf\n"
    "VtUuqQD3gDonA1Ni4bdHiKJxWgVeSkEZA7gRy7yQnGMhUNEDVpAUk5ddW89uDcI8\n"
    "qx9LufeZ/k/DfvtgiQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

// The fixed pair agreed for the built-in public key.
constexpr char kFallbackKey[] = "3e04fa6f680ee8f4";
constexpr char kFallbackEncrypted[] =
    "09cK8YNfDov/bqan4SJNLsX4IxHA74Msz+6llD4tsn761qJOzMxFVMALXxAr88ZUPT9SpXROFzao+K3TedlaXz"
    "erlbI+PBINXwtj9iFcVY/xN7sY5Ro43IV0qTjnorGvuIfEXgDDCzradgmwev0xB6JVuFdnukJjNrpa+cIMUO4=";

constexpr size_t kEncryptedSize = 172;

}  // namespace

std::string_view BuiltInPublicKey() { return kBuiltInPublicKey; }

TransportKey FallbackTransportKey() {
  const std::string setting = common::TelemetryFallbackKeySetting();
  const size_t blank = setting.find(' ');
  // Only the shape is checked: the first blank at index 16 and 16 + 1 + 172 = 189 characters in
  // all.
  if (blank == 16 && setting.size() == 16 + 1 + kEncryptedSize) {
    return {setting.substr(0, 16), setting.substr(17)};
  }
  if (!setting.empty()) SdkLog(kLogWarn, "TelemetryFallbackKey is not a key and its encrypted form, ignored");
  return {kFallbackKey, kFallbackEncrypted};
}

std::string PublicKeyPem() {
  const std::filesystem::path path = common::TelemetryPublicKeyFile();
  if (path.empty()) return std::string(kBuiltInPublicKey);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) {
    const std::u8string name = path.u8string();
    SdkLog(kLogError, "public key file %s cannot be read, the built-in key is used",
           std::string(name.begin(), name.end()).c_str());
    return std::string(kBuiltInPublicKey);
  }
  return text.str();
}

TransportKey MakeTransportKey(std::string_view public_key_pem, const TransportKey& fallback) {
  unsigned char random[8];
  if (RAND_bytes(random, sizeof random) != 1) {
    SdkLog(kLogError, "no random bytes for a transport key, the fixed key is used");
    return fallback;
  }
  // The hex text itself is the key, not the eight raw bytes: 0x3E becomes the two characters "3E".
  const std::string key = base::HexUpper(random, sizeof random);
  std::string cipher;
  if (!RsaEncrypt(public_key_pem, key, &cipher)) {
    SdkLog(kLogError, "transport key not encrypted (bad public key?), the fixed key is used");
    return fallback;
  }
  std::string encrypted = Base64Encode(cipher);
  if (encrypted.size() != kEncryptedSize) {
    SdkLog(kLogError, "encrypted transport key has %d characters, the fixed key is used", int(encrypted.size()));
    return fallback;
  }
  return {key, encrypted};
}

const TransportKey& ProcessTransportKey() {
  // The first caller does the work and concurrent ones wait for it; later changes to the settings
  // have no effect in this process.
  static const TransportKey key = MakeTransportKey(PublicKeyPem(), FallbackTransportKey());
  return key;
}

}  // namespace telemetry
