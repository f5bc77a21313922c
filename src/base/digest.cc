/*
 * Wraps an OpenSSL digest context whose state is guarded by ok_. The first failing step clears
 * ok_, after which Update does nothing and Finish returns an empty string, so callers may check
 * once at the end.
 */
#include "base/digest.h"

#include <openssl/evp.h>

#include "base/hex.h"

namespace base {

// EVP_MD_CTX_free accepts null, so a failed allocation needs no special case here.
struct Digest::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(DigestType type) : context_(std::make_unique<Context>()) {
  const EVP_MD* md = type == DigestType::kMd5 ? EVP_md5() : type == DigestType::kSha1 ? EVP_sha1() : EVP_sha256();
  ok_ = context_->ctx && EVP_DigestInit_ex(context_->ctx, md, nullptr) == 1;
}

// Defined here because unique_ptr needs the complete Context to delete it.
Digest::~Digest() = default;

void Digest::Update(const void* data, size_t size) {
  if (ok_) ok_ = EVP_DigestUpdate(context_->ctx, data, size) == 1;
}

std::string Digest::Finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok_ || EVP_DigestFinal_ex(context_->ctx, out, &length) != 1) {
    ok_ = false;
    return {};
  }
  // Built with an explicit length (16, 20 or 32) because a raw digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string Md5(std::string_view bytes) {
  Digest digest(DigestType::kMd5);
  digest.Update(bytes.data(), bytes.size());
  return digest.Finish();
}

std::string Md5Hex(std::string_view bytes) { return HexLower(Md5(bytes)); }

}  // namespace base
