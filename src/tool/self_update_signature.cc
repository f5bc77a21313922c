#include "tool/self_update_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/ascii.h"
#include "base/digest.h"
#include "global_config/install_config_trailer.h"
#include "platform/file.h"

namespace tool {

// Generated for the product; its private half is kept by the maker only.
const char kBuiltInSelfUpdatePublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAEKq6H8M7oJWFXSeyLdlPlAX3Yd5r/GyqEVWJGbVN7W4=\n"
    "-----END PUBLIC KEY-----\n";

namespace {

// Marks a signature block. In a block, bytes 0 to 63 hold the signature, 64 to 71 the signed size
// and 72 to 79 this magic.
constexpr char kMagic[8] = {'V', 'L', 'N', 'R', 'S', 'I', 'G', '1'};
// Starts every signed message, so a signature made with the same key for another purpose does not
// fit here. Changing it makes all existing signatures invalid.
constexpr char kDomain[] = "velnora-installer-signature";  // with its NUL
constexpr size_t kSignatureSize = 64;

// The deleters let unique_ptr free the OpenSSL objects on every early return.
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

uint64_t ReadLe64(const unsigned char* p) {
  uint64_t v = 0;
  // Starts with the highest byte, so the result does not depend on the machine's byte order: E8 03
  // followed by six zeros gives 0x03E8 = 1000.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void WriteLe64(uint64_t v, unsigned char* p) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool ReadAt(std::ifstream& in, uint64_t offset, void* out, size_t size) {
  // A read that ran past the end leaves the stream failed, and seekg would then do nothing; clear
  // makes the next try independent of the last.
  in.clear();
  return static_cast<bool>(in.seekg(static_cast<std::streamoff>(offset)).read(static_cast<char*>(out),
                                                                              static_cast<std::streamsize>(size)));
}

// An install configuration that ends at `end`: its start, or 0 when the
// bytes before end are not one (wrong magic, size or digest).
uint64_t TrailerStart(std::ifstream& in, uint64_t end) {
  using global_config::InstallConfigTrailer;
  unsigned char footer[InstallConfigTrailer::kFooterSize];
  // The size test comes first because the subtraction is unsigned and would wrap for a short file.
  if (end < sizeof footer || !ReadAt(in, end - sizeof footer, footer, sizeof footer)) return 0;
  const uint32_t magic = footer[0] | footer[1] << 8;
  // The length is stored low byte first. The top byte is widened before the shift, since a value
  // of 0x80 or more shifted by 24 would not fit an int.
  const uint64_t n = footer[2] | footer[3] << 8 | footer[4] << 16 | static_cast<uint64_t>(footer[5]) << 24;
  // n is bounded by the bytes in front of the footer before it is used, so a stray length can
  // neither wrap the offset below nor ask for a huge buffer.
  if (magic != InstallConfigTrailer::kMagic || n == 0 || n > end - sizeof footer) return 0;
  std::string area(n, '\0');
  if (!ReadAt(in, end - sizeof footer - n, area.data(), area.size())) return 0;
  const char* stored = reinterpret_cast<const char*>(footer) + InstallConfigTrailer::kDigestOffset;
  // The digest field need not end in a NUL when it is full, so the length is limited to the field.
  const std::string digest(stored, strnlen(stored, InstallConfigTrailer::kDigestSize));
  // The digest tells a real configuration from program bytes that happen to hold the magic; upper
  // and lower case hex are both accepted.
  if (!base::EqualsIgnoreCase(global_config::Md5HexUpper(area.data(), area.size()), digest)) return 0;
  return end - sizeof footer - n;
}

// A signature block that ends at end, read into block; false when the bytes
// there are not one.
bool ReadBlock(std::ifstream& in, uint64_t end, std::array<unsigned char, kSignatureBlockSize>* block) {
  if (end < kSignatureBlockSize || !ReadAt(in, end - kSignatureBlockSize, block->data(), block->size())) return false;
  return std::memcmp(block->data() + 72, kMagic, sizeof kMagic) == 0 &&
         ReadLe64(block->data() + 64) == end - kSignatureBlockSize;
}

// The message that is signed for the first size bytes of the file.
bool SignedMessage(std::ifstream& in, uint64_t size, std::string* message) {
  base::Digest sha(base::DigestType::kSha256);
  in.clear();
  in.seekg(0);
  // Reads this large go straight from the file into the buffer, which is
  // page-aligned: the system's copy into memory not aligned to a cache line
  // can be several times slower.
  const platform::PageBuffer buffer(1 << 20);
  if (!buffer.data()) return false;
  for (uint64_t left = size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    if (!in.read(buffer.data(), static_cast<std::streamsize>(n))) return false;
    sha.Update(buffer.data(), n);
    left -= n;
  }
  const std::string digest = sha.Finish();
  if (!sha.ok() || digest.empty()) return false;
  unsigned char length[8];
  WriteLe64(size, length);
  message->assign(kDomain, sizeof kDomain);
  message->append(reinterpret_cast<const char*>(length), sizeof length);
  message->append(digest);
  return true;
}

bool Layout(std::ifstream& in, SignedFileLayout* layout) {
  in.seekg(0, std::ios::end);
  if (!in) return false;
  *layout = SignedFileLayout{};
  layout->file_size = static_cast<uint64_t>(in.tellg());
  // Stamping may have appended several configurations; the block, when
  // there is one, sits before the first of them.
  uint64_t end = layout->file_size;
  std::array<unsigned char, kSignatureBlockSize> block;
  // Each round moves end back over one configuration. With a program, a block and two
  // configurations, the first two rounds step over the configurations and the third finds the
  // block. end shrinks each time, so the loop ends.
  while (true) {
    if (ReadBlock(in, end, &block)) {
      layout->has_signature = true;
      layout->trailer_offset = end;
      layout->signed_size = end - kSignatureBlockSize;
      return true;
    }
    const uint64_t start = TrailerStart(in, end);
    if (start == 0) break;
    end = start;
  }
  // Without a block both offsets are the same: everything before the configurations is the program
  // part, and a new block goes in there.
  layout->trailer_offset = end;
  layout->signed_size = end;
  return true;
}

}  // namespace

bool ReadSignedFileLayout(const std::filesystem::path& file, SignedFileLayout* layout) {
  std::ifstream in(file, std::ios::binary);
  return in && Layout(in, layout);
}

bool SignFile(const std::filesystem::path& private_key_pem, const std::filesystem::path& input,
              const std::filesystem::path& output, std::string* error) {
  Pkey key;
  {
    // OpenSSL takes file names as UTF-8 on every system.
    const std::u8string name = private_key_pem.u8string();
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(reinterpret_cast<const char*>(name.c_str()), "r"));
    if (bio) key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  }
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    *error = "cannot read an Ed25519 private key from " + private_key_pem.string();
    return false;
  }
  std::ifstream in(input, std::ios::binary);
  SignedFileLayout layout;
  if (!in || !Layout(in, &layout)) {
    *error = "cannot read " + input.string();
    return false;
  }
  std::string message;
  if (!SignedMessage(in, layout.signed_size, &message)) {
    *error = "cannot read " + input.string();
    return false;
  }
  std::array<unsigned char, kSignatureBlockSize> block{};
  size_t sig_size = kSignatureSize;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), block.data(), &sig_size, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      sig_size != kSignatureSize) {
    *error = "signing failed";
    return false;
  }
  WriteLe64(layout.signed_size, block.data() + 64);
  std::memcpy(block.data() + 72, kMagic, sizeof kMagic);

  // Program part, block, then what was appended after the old block.
  std::filesystem::path temp = output;
  temp += ".signing";
  {
    const platform::PageBuffer buffer(1 << 20);
    if (!buffer.data()) {
      *error = "out of memory";
      return false;
    }
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    const auto copy = [&](uint64_t from, uint64_t to) {
      in.clear();
      in.seekg(static_cast<std::streamoff>(from));
      for (uint64_t left = to - from; left > 0 && out;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        if (!in.read(buffer.data(), static_cast<std::streamsize>(n))) return false;
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
      return static_cast<bool>(out);
    };
    const bool ok = copy(0, layout.signed_size) &&
                    out.write(reinterpret_cast<const char*>(block.data()), block.size()) &&
                    copy(layout.trailer_offset, layout.file_size) && out.flush();
    if (!ok) {
      out.close();
      std::filesystem::remove(temp);
      *error = "cannot write " + output.string();
      return false;
    }
  }
  std::error_code ec;
  // A signed program stays runnable: the output gets the input's mode.
  std::filesystem::permissions(temp, std::filesystem::status(input).permissions(), ec);
  std::filesystem::rename(temp, output, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    *error = "cannot write " + output.string();
    return false;
  }
  return true;
}

bool VerifyFileSignature(const std::string& public_key_pem, const std::filesystem::path& file,
                         std::string* reason) {
  Pkey key;
  {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
    if (bio) key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  }
  // An empty key text ends here as well, so without a usable key nothing verifies.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    *reason = "the signing key is not an Ed25519 public key";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  SignedFileLayout layout;
  if (!in || !Layout(in, &layout)) {
    *reason = "the file cannot be read";
    return false;
  }
  if (!layout.has_signature) {
    *reason = "the file carries no signature";
    return false;
  }
  std::array<unsigned char, kSignatureBlockSize> block;
  std::string message;
  // The block is read again because Layout returns only offsets. Configurations behind it are not
  // part of the message, so stamping one on leaves the signature valid.
  if (!ReadBlock(in, layout.trailer_offset, &block) || !SignedMessage(in, layout.signed_size, &message)) {
    *reason = "the file cannot be read";
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // Only 1 means a match; OpenSSL returns 0 for a wrong signature and may return a negative value
  // for other errors.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), block.data(), kSignatureSize, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
    *reason = "the signature does not match";
    return false;
  }
  return true;
}

}  // namespace tool
