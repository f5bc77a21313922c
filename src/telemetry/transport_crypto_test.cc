// The byte transforms and the transport key.
#include <gtest/gtest.h>

#include <string>

#include "telemetry/transport_crypto.h"
#include "telemetry/transport_key.h"

namespace telemetry {
namespace {

// Gunzip has to find the end of the stream by itself, refuse input that has no proper end, and
// keep to a size limit when one is given.
TEST(TransportCrypto, GzipRoundTripIgnoresWhatFollowsTheStream) {
  const std::string text(5000, 'a');
  std::string packed, back;
  ASSERT_TRUE(Gzip(text, &packed));
  EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");  // a gzip wrapper
  // The seven bytes come after the end of the stream, so Gunzip must stop there and neither fail
  // on them nor add them to the output.
  ASSERT_TRUE(Gunzip(packed + std::string(7, '\x07'), &back));
  EXPECT_EQ(back, text);
  // A gzip stream ends in eight bytes of checksum and length. With five cut off, all the
  // compressed data is there but the end is not, so handing back what was unpacked so far would be
  // wrong.
  EXPECT_FALSE(Gunzip(packed.substr(0, packed.size() - 5), &back));  // cut short
  EXPECT_FALSE(Gunzip("not gzip", &back));
  EXPECT_FALSE(Gunzip(packed, &back, 100));  // larger than allowed
}

TEST(TransportCrypto, PaddingAlwaysAddsOneToSixteenBytes) {
  // The sizes lie on and around block boundaries: 15 gets one byte, 17 gets fifteen, and 0, 16 and
  // 32 get a whole block of sixteen.
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 32u}) {
    const std::string padded = PadBlock(std::string(n, 'x'));
    // For n = 16 this is 16 - 0 = 16, never 0: the last byte must always be a pad count, or
    // UnpadBlock could not tell data from padding.
    const size_t pad = 16 - n % 16;
    ASSERT_EQ(padded.size(), n + pad) << n;
    EXPECT_EQ(padded.substr(n), std::string(pad, static_cast<char>(pad))) << n;
    std::string back = padded;
    ASSERT_TRUE(UnpadBlock(&back));
    EXPECT_EQ(back, std::string(n, 'x'));
  }
  // The last byte claims three bytes of padding, but the two before it are 'x'. UnpadBlock must
  // compare all the padding bytes, not just read the count.
  std::string bad = std::string(15, 'x') + '\x03';
  EXPECT_FALSE(UnpadBlock(&bad));
}

TEST(TransportCrypto, AesCbcUsesTheKeyAsVectorAndKeepsATrailingPartialBlock) {
  const std::string key = "0123456789ABCDEF";
  const std::string plain(32, 'p');
  std::string cipher, back;
  ASSERT_TRUE(AesCbcEncrypt(key, plain, &cipher));
  ASSERT_EQ(cipher.size(), 32u);
  // Both blocks equal in plain text, different in cipher text: CBC chaining.
  EXPECT_NE(cipher.substr(0, 16), cipher.substr(16));
  // The four bytes of "tail" do not fill a block, so they are passed through as they are after the
  // 32 decrypted ones.
  ASSERT_TRUE(AesCbcDecrypt(key, cipher + "tail", &back));
  EXPECT_EQ(back, plain + "tail");
  EXPECT_FALSE(AesCbcEncrypt(key, "not whole blocks", &cipher) && cipher.size() != 16);
  EXPECT_FALSE(AesCbcEncrypt("short", plain, &cipher));
}

TEST(TransportCrypto, RsaAndBase64) {
  std::string private_pem, public_pem, cipher, back;
  ASSERT_TRUE(RsaGenerate(1024, &private_pem, &public_pem));
  ASSERT_TRUE(RsaEncrypt(public_pem, "ABCDEF0123456789", &cipher));
  // RSA output is as long as the modulus: 1024 / 8 = 128 bytes. Base64 makes 43 groups of four
  // characters from them, hence 172.
  EXPECT_EQ(cipher.size(), 128u);
  EXPECT_EQ(Base64Encode(cipher).size(), 172u);
  ASSERT_TRUE(RsaDecrypt(private_pem, cipher, &back));
  EXPECT_EQ(back, "ABCDEF0123456789");
  EXPECT_FALSE(RsaEncrypt("not a key", "x", &cipher));
  // Lengths 0 to 4 cover each Base64 ending: "a" ends in two '=', "ab" in one, "abc" in none, and
  // "abcd" starts a second group.
  for (const std::string s : {"", "a", "ab", "abc", "abcd"}) {
    std::string decoded;
    ASSERT_TRUE(Base64Decode(Base64Encode(s), &decoded)) << s;
    EXPECT_EQ(decoded, s);
  }
  std::string decoded;
  EXPECT_FALSE(Base64Decode("abc", &decoded));
}

TEST(TransportKey, FreshKeyOrTheFallbackPair) {
  const TransportKey fallback = FallbackTransportKey();
  EXPECT_EQ(fallback.key.size(), 16u);
  EXPECT_EQ(fallback.encrypted.size(), 172u);
  const TransportKey fresh = MakeTransportKey(BuiltInPublicKey(), fallback);
  ASSERT_EQ(fresh.key.size(), 16u);
  EXPECT_EQ(fresh.key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(fresh.encrypted.size(), 172u);
  EXPECT_NE(fresh.key, fallback.key);
  EXPECT_NE(MakeTransportKey(BuiltInPublicKey(), fallback).key, fresh.key);
  // A key that cannot encrypt leaves the fallback pair in use.
  const TransportKey kept = MakeTransportKey("-----BEGIN PUBLIC KEY-----\nbroken\n-----END PUBLIC KEY-----\n",
                                             fallback);
  EXPECT_EQ(kept.key, fallback.key);
  EXPECT_EQ(kept.encrypted, fallback.encrypted);
  // A 2048-bit key gives 344 characters, not the 172 the head carries.
  std::string private_pem, public_pem;
  // RsaEncrypt succeeds with this key, so it is the length check at the end of MakeTransportKey
  // that brings the fallback back.
  ASSERT_TRUE(RsaGenerate(2048, &private_pem, &public_pem));
  EXPECT_EQ(MakeTransportKey(public_pem, fallback).key, fallback.key);
  EXPECT_EQ(BuiltInPublicKey().size(), 272u);  // six PEM lines, 266 characters and their line ends
}

}  // namespace
}  // namespace telemetry
