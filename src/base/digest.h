// Message digests (MD5, SHA-1, SHA-256) over OpenSSL: fed in blocks, or of
// one buffer at once. MD5 is what the product's formats name (packages,
// the install configuration, the device identifier); it is not used for
// security.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace base {

enum class DigestType { kMd5, kSha1, kSha256 };

class Digest {
 public:
  explicit Digest(DigestType type);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  // False once anything failed (then Finish gives an empty string).
  bool ok() const { return ok_; }
  void Update(const void* data, size_t size);
  // The raw digest bytes; call once.
  std::string Finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool ok_ = true;
};

// Raw 16-byte MD5 of bytes.
std::string Md5(std::string_view bytes);
// The same as lower-case hexadecimal.
std::string Md5Hex(std::string_view bytes);

}  // namespace base
