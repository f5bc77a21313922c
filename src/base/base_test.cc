/*
 * Checks the text, hexadecimal and digest helpers against fixed expected values. The digest cases
 * also lean on the hexadecimal helper, since raw digests are turned into text before they are
 * compared. A fault in HexLower would therefore show up in the digest test too.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/hex.h"

namespace base {
namespace {

TEST(Ascii, CompareLowerTrim) {
  EXPECT_TRUE(EqualsIgnoreCase("SOFTWARE\\Velnora", "software\\VELNORA"));
  EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
  // '[' (0x5B) and '{' (0x7B) differ by 0x20, just as the two cases of a letter do, so folding by
  // flipping that bit would wrongly match them.
  EXPECT_FALSE(EqualsIgnoreCase("a[", "A{"));  // only letters fold
  EXPECT_FALSE(EqualsIgnoreCase("\xC3\x84", "\xC3\xA4"));  // non-ASCII bytes compare as they are
  EXPECT_TRUE(ContainsIgnoreCase("Intel(R) UHD Graphics", "intel"));
  EXPECT_FALSE(ContainsIgnoreCase("AMD", "nvidia"));
  EXPECT_EQ(ToLower("Accept-Ranges: NONE \xC3\x84"), "accept-ranges: none \xC3\x84");
  EXPECT_EQ(ToUpper("velnora.exe"), "VELNORA.EXE");
  EXPECT_EQ(Trim(" \t value \r\n"), "value");
  EXPECT_EQ(Trim(" \t\r\n"), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("  ST1000  ", " "), "ST1000");
  // The tab is not in the given set, so trimming stops at it.
  EXPECT_EQ(Trim("\tx ", " "), "\tx");
}

TEST(Hex, BothCases) {
  // 0x00 needs both of its zeros kept, and 0xff breaks if bytes are treated as signed.
  const unsigned char bytes[] = {0x00, 0x1a, 0xff, 0x7f};
  EXPECT_EQ(HexLower(bytes, sizeof bytes), "001aff7f");
  EXPECT_EQ(HexUpper(bytes, sizeof bytes), "001AFF7F");
  EXPECT_EQ(HexLower(std::string_view()), "");
}

TEST(Digest, KnownValues) {
  // RFC 1321 and FIPS 180 test vectors.
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5("abc").size(), 16u);
  struct Case {
    DigestType type;
    const char* hex;
  } cases[] = {
      {DigestType::kMd5, "900150983cd24fb0d6963f7d28e17f72"},
      {DigestType::kSha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestType::kSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    Digest digest(c.type);
    // The split must not matter: "a" then "bc" has to give the digest of "abc".
    digest.Update("a", 1);  // fed in pieces
    digest.Update("bc", 2);
    EXPECT_TRUE(digest.ok());
    EXPECT_EQ(HexLower(digest.Finish()), c.hex);
  }
}

}  // namespace
}  // namespace base
