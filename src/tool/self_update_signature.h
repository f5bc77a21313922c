// How an installer is signed: an Ed25519 signature block placed right after
// the signed bytes and before any appended install configuration, so that
// stamping a signed installer keeps its signature valid. Any file can be
// signed. Layout of the 80-byte block (integers little-endian):
//
//   +0   64  Ed25519 signature of the message below
//   +64   8  L, the number of signed bytes (the block starts at offset L)
//   +72   8  magic "VLNRSIG1"
//
// The signed message is "velnora-installer-signature\0", L as 8 bytes and the
// SHA-256 of the first L bytes of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tool {

inline constexpr size_t kSignatureBlockSize = 80;

// Where the parts of a file lie: [0, signed_size) signed bytes, then the
// block when has_signature, then the appended configuration(s) from
// trailer_offset to the end.
struct SignedFileLayout {
  uint64_t file_size = 0;
  uint64_t trailer_offset = 0;  // == file_size when nothing is appended
  bool has_signature = false;
  uint64_t signed_size = 0;     // the bytes before the block (all of the
                                // program part when there is none)
};

// Reads the layout of a host file; false when it cannot be read.
bool ReadSignedFileLayout(const std::filesystem::path& file, SignedFileLayout* layout);

// Writes input signed with the PEM Ed25519 private key to output: the
// program part (input without its appended configuration and without an
// earlier signature block), the new block, then the appended configuration
// as it was. False with a message in *error.
bool SignFile(const std::filesystem::path& private_key_pem, const std::filesystem::path& input,
              const std::filesystem::path& output, std::string* error);

// True when the file carries a valid signature by the PEM Ed25519 public
// key given as text. *reason says why not.
bool VerifyFileSignature(const std::string& public_key_pem, const std::filesystem::path& file,
                         std::string* reason);

// The product's built-in signing key (PEM), used when the
// SelfUpdatePublicKeyFile setting is unset.
extern const char kBuiltInSelfUpdatePublicKey[];

}  // namespace tool
