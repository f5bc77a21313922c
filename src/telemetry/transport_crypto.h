// The byte transforms of the collection service's wire format: gzip, the
// block padding, AES-128-CBC with the transport key (which the service also
// takes as the initialisation vector), RSA PKCS #1 v1.5 for the transport
// key, and Base64. Each returns false on failure and never throws.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace telemetry {

// zlib deflate, default level, gzip wrapper (windowBits 31), memory level 8.
bool Gzip(std::string_view in, std::string* out);
// Inflates one gzip stream; bytes after its end are ignored. Output beyond
// max_size fails (outside input cannot make it grow without bound).
bool Gunzip(std::string_view in, std::string* out, size_t max_size = 16 << 20);

// Pads to the next multiple of 16, always adding 1 to 16 bytes, each
// holding the number of bytes added.
std::string PadBlock(std::string_view data);
// Removes that padding; false when it is not well-formed.
bool UnpadBlock(std::string* data);

// AES-128-CBC without padding of its own; key and vector are the same 16
// bytes. Encrypt needs whole blocks; Decrypt leaves a trailing partial
// block as it is.
bool AesCbcEncrypt(std::string_view key, std::string_view data, std::string* out);
bool AesCbcDecrypt(std::string_view key, std::string_view data, std::string* out);

// RSA PKCS #1 v1.5 with a PEM key: a public key (subject public key info)
// encrypts, a private key decrypts. Reading a PEM key costs milliseconds,
// so a key used again is read once into an RsaKey.
class RsaKey {
 public:
  static std::unique_ptr<RsaKey> FromPem(std::string_view pem, bool is_private);
  ~RsaKey();
  bool Encrypt(std::string_view data, std::string* out) const;
  bool Decrypt(std::string_view data, std::string* out) const;

 private:
  explicit RsaKey(void* key) : key_(key) {}
  void* key_;  // EVP_PKEY
};
bool RsaEncrypt(std::string_view public_key_pem, std::string_view data, std::string* out);
bool RsaDecrypt(std::string_view private_key_pem, std::string_view data, std::string* out);
// A new RSA key pair as PEM texts (private key PKCS #8, public key SPKI).
bool RsaGenerate(int bits, std::string* private_key_pem, std::string* public_key_pem);

std::string Base64Encode(std::string_view data);
bool Base64Decode(std::string_view text, std::string* out);

}  // namespace telemetry
