/*
 * Wraps zlib and OpenSSL in functions that work on whole strings in memory. Results are built in a
 * local string and moved to the output only on success, so a failed call leaves the caller's
 * output as it was. The AES functions neither add nor strip padding: a sender calls PadBlock
 * before AesCbcEncrypt, and a receiver calls UnpadBlock after AesCbcDecrypt. OpenSSL objects are
 * held by owning types, so early returns release them.
 */
#include "telemetry/transport_crypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <memory>

namespace telemetry {
namespace {

constexpr size_t kChunk = 0x4000;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Returns null when the text does not parse as the wanted kind of key. The BIO reads straight from
// pem's memory without copying it, so pem has to stay alive for the call.
Pkey ReadKey(std::string_view pem, bool is_private) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return Pkey(is_private ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                         : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// The pointer obtained here belongs to the BIO, so the text is copied out before the BIO is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

bool AesCbc(bool encrypt, std::string_view key, std::string_view data, std::string* out) {
  // With OpenSSL's padding switched off below, a partial block would make the final step fail; it
  // is refused up front. The size check on key also protects the read of 16 bytes for both key and
  // vector.
  if (key.size() != 16 || data.size() % 16 != 0) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, k, encrypt ? 1 : 0) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // One block of slack, since EVP_CipherUpdate is documented as possibly writing up to a block
  // more than its input; the resize below trims it.
  std::string result(data.size() + 16, '\0');
  int n = 0, tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(result.data());
  if (EVP_CipherUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + n, &tail) != 1) {
    return false;
  }
  result.resize(static_cast<size_t>(n + tail));
  *out = std::move(result);
  return true;
}

bool RsaApply(EVP_PKEY* key, bool encrypt, std::string_view data, std::string* out) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  // These calls report failure as 0 or a negative value, so success is tested as exactly 1.
  if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return false;
  }
  auto apply = [&](unsigned char* dst, size_t* size) {
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    return encrypt ? EVP_PKEY_encrypt(ctx.get(), dst, size, in, data.size())
                   : EVP_PKEY_decrypt(ctx.get(), dst, size, in, data.size());
  };
  size_t size = 0;
  // With a null destination OpenSSL only reports the largest possible output size. The second call
  // writes the data and sets the real size, which matters when decrypting: a 2048-bit key reports
  // up to 256 bytes, while a 16-byte plaintext leaves size at 16 and the string is cut to that.
  if (apply(nullptr, &size) != 1) return false;
  std::string result(size, '\0');
  if (apply(reinterpret_cast<unsigned char*>(result.data()), &size) != 1) return false;
  result.resize(size);
  *out = std::move(result);
  return true;
}

}  // namespace

bool Gzip(std::string_view in, std::string* out) {
  z_stream z{};
  // 31 is 15 + 16: the largest window, 32 KiB, plus the flag for a gzip header and trailer instead
  // of zlib's own.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::string result;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  unsigned char chunk[kChunk];
  while (rc == Z_OK) {
    z.next_out = chunk;
    z.avail_out = kChunk;
    // All input is supplied at once, hence Z_FINISH from the first call. Z_OK then means the chunk
    // filled up and more output is waiting; Z_STREAM_END ends the loop.
    rc = deflate(&z, Z_FINISH);
    result.append(reinterpret_cast<char*>(chunk), kChunk - z.avail_out);
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return false;
  *out = std::move(result);
  return true;
}

bool Gunzip(std::string_view in, std::string* out, size_t max_size) {
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK) return false;
  std::string result;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  unsigned char chunk[kChunk];
  while (rc == Z_OK) {
    z.next_out = chunk;
    z.avail_out = kChunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    result.append(reinterpret_cast<char*>(chunk), kChunk - z.avail_out);
    // Overrides even Z_STREAM_END, so a stream that finishes above the limit fails too. As the
    // test follows each chunk, result grows at most 16 KiB past max_size.
    if (result.size() > max_size) rc = Z_DATA_ERROR;
    // Input used up before the stream's end: the stream is cut short.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) rc = Z_BUF_ERROR;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return false;
  *out = std::move(result);
  return true;
}

std::string PadBlock(std::string_view data) {
  // 20 bytes get 12 bytes of value 12. 32 bytes get a full block of 16, so the last byte is always
  // a pad count and UnpadBlock needs no special case.
  const size_t pad = 16 - data.size() % 16;
  std::string out(data);
  out.append(pad, static_cast<char>(pad));
  return out;
}

bool UnpadBlock(std::string* data) {
  if (data->empty() || data->size() % 16 != 0) return false;
  const auto pad = static_cast<uint8_t>(data->back());
  // The upper bound also keeps the loop's start index from going below zero, as data holds at
  // least 16 bytes here.
  if (pad < 1 || pad > 16) return false;
  for (size_t i = data->size() - pad; i < data->size(); ++i) {
    if (static_cast<uint8_t>((*data)[i]) != pad) return false;
  }
  data->resize(data->size() - pad);
  return true;
}

bool AesCbcEncrypt(std::string_view key, std::string_view data, std::string* out) {
  return AesCbc(true, key, data, out);
}

bool AesCbcDecrypt(std::string_view key, std::string_view data, std::string* out) {
  // For 37 bytes, the first 32 are decrypted and the last 5 are appended unchanged.
  const size_t whole = data.size() - data.size() % 16;
  std::string plain;
  if (!AesCbc(false, key, data.substr(0, whole), &plain)) return false;
  plain.append(data.substr(whole));
  *out = std::move(plain);
  return true;
}

std::unique_ptr<RsaKey> RsaKey::FromPem(std::string_view pem, bool is_private) {
  Pkey key = ReadKey(pem, is_private);
  if (!key) return nullptr;
  // release() hands the key over to the RsaKey, whose destructor frees it.
  return std::unique_ptr<RsaKey>(new RsaKey(key.release()));
}

RsaKey::~RsaKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

bool RsaKey::Encrypt(std::string_view data, std::string* out) const {
  return RsaApply(static_cast<EVP_PKEY*>(key_), true, data, out);
}

bool RsaKey::Decrypt(std::string_view data, std::string* out) const {
  return RsaApply(static_cast<EVP_PKEY*>(key_), false, data, out);
}

// Parses the PEM text on each call; for repeated use, keep an RsaKey instead.
bool RsaEncrypt(std::string_view public_key_pem, std::string_view data, std::string* out) {
  const auto key = RsaKey::FromPem(public_key_pem, false);
  return key && key->Encrypt(data, out);
}

bool RsaDecrypt(std::string_view private_key_pem, std::string_view data, std::string* out) {
  const auto key = RsaKey::FromPem(private_key_pem, true);
  return key && key->Decrypt(data, out);
}

bool RsaGenerate(int bits, std::string* private_key_pem, std::string* public_key_pem) {
  Pkey key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!key) return false;
  std::unique_ptr<BIO, BioFree> priv(BIO_new(BIO_s_mem())), pub(BIO_new(BIO_s_mem()));
  // Both texts are written to memory before either output is assigned, so the caller never gets
  // half a pair.
  if (!priv || !pub || PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1) {
    return false;
  }
  *private_key_pem = BioText(priv.get());
  *public_key_pem = BioText(pub.get());
  return true;
}

std::string Base64Encode(std::string_view data) {
  // Every 3 bytes or part of them become 4 characters, and EVP_EncodeBlock adds a terminating NUL:
  // 5 bytes need 8 + 1. The returned n leaves out the NUL, so the resize removes it.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool Base64Decode(std::string_view text, std::string* out) {
  if (text.size() % 4 != 0) return false;
  std::string result(text.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(result.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding's zero bytes; drop them.
  size_t size = static_cast<size_t>(n);
  // "TQ==" decodes to n = 3; the two '=' signs take off one byte each, leaving the single byte
  // "M".
  if (!text.empty() && text.back() == '=') --size;
  if (text.size() > 1 && text[text.size() - 2] == '=') --size;
  result.resize(size);
  *out = std::move(result);
  return true;
}

}  // namespace telemetry
