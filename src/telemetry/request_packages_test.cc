// What goes on the wire for one event, byte for byte where the layout is
// fixed, and the whole pack / unpack path with a key pair of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "telemetry/request_packer.h"
#include "telemetry/request_packages.h"
#include "telemetry/tag_reader.h"
#include "telemetry/transport_crypto.h"

namespace telemetry {
namespace {

// Builds strings that may hold zero bytes, at which a string made from a plain literal would end.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// A head byte holds the tag in its high half and the type in its low half: 0x36 is tag 3, short
// string, followed by length 1 and 'c'. 0x4C is tag 4 with the value zero and needs no further
// byte. In the map, keys have tag 0 and values tag 1, and the length 5 before "a%26b" counts the
// escaped text. The 999 does not appear because the record brings its own time.
TEST(RequestPackages, EventRecordFieldsByteForByte) {
  TagWriter w;
  WriteEventRecordFields(w, "c", {{"event_time", "5"}, {"k", "a&b"}}, 999);
  const std::string expected =
      Bytes({0x06, 0x00, 0x16, 0x00, 0x26, 0x00, 0x36, 0x01, 'c', 0x4C, 0x58, 0x00, 0x02, 0x06, 0x0A}) +
      "event_time" + Bytes({0x16, 0x01, '5', 0x06, 0x01, 'k', 0x16, 0x05}) + "a%26b" +
      Bytes({0x6D, 0x00, 0x0C, 0x70, 0x05, 0x80, 0x01, 0x90, 0x01, 0xA6, 0x00});
  EXPECT_EQ(w.bytes(), expected);
}

TEST(RequestPackages, EventTimeComesFromTheRecordOrTheClock) {
  EXPECT_EQ(EventTimeOf({{"event_time", "1700000000123"}}, 7), 1700000000123);
  EXPECT_EQ(EventTimeOf({}, 7), 7);
  EXPECT_EQ(EventTimeOf({{"event_time", "12x"}}, 7), 7);
  EXPECT_EQ(EventTimeOf({{"event_time", ""}}, 7), 7);
  // Missing "event_time": tag 7 carries the current time.
  TagWriter w;
  WriteEventRecordFields(w, "c", {}, 1700000000123);
  // 0x73 is tag 7 with an eight-byte integer, high byte first: 0x18BCFE5687B is 1700000000123.
  EXPECT_NE(w.bytes().find(Bytes({0x73, 0x00, 0x00, 0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x7B})), std::string::npos);
}

// "%" itself passes unchanged, as "g%h" shows. The decoder hands values back as sent, so the
// record still reads "x%7Cy" while the key keeps its "=".
TEST(RequestPackages, ValuesAreEscapedKeysAreNot) {
  EXPECT_EQ(EscapeRecordValue("a\nb\rc&d+e=f|g%h"), "a b c%26d%2Be%3Df%7Cg%h");
  DecodedRequestPackage decoded;
  int status = 0;
  const std::string package = EncodeRequestPackage("KEY", "code", {{"k=1", "x|y"}}, 0, &status);
  std::string error;
  ASSERT_TRUE(DecodeRequestPackage(package, &decoded, &error)) << error;
  ASSERT_EQ(decoded.events.size(), 1u);
  EXPECT_EQ(decoded.events[0].record, (StringPairs{{"k=1", "x%7Cy"}}));
}

TEST(RequestPackages, RequestPackageFields) {
  int status = 0;
  const std::string package = EncodeRequestPackage("APPKEY", "env_status", {{"event_time", "42"}}, 0, &status);
  ASSERT_EQ(status, 0);
  // Bare fields: version 2, the app key, "", the SDK version, then the list.
  const std::string head = Bytes({0x00, 0x02, 0x16, 0x06}) + "APPKEY" + Bytes({0x26, 0x00, 0x36, 0x07}) +
                           "1.1.2.1" + Bytes({0x49, 0x00, 0x01, 0x0A});
  EXPECT_EQ(package.substr(0, head.size()), head);
  // Compared from the end, since the event in between varies in length. 0x0B closes the struct,
  // 0x68 0x0C is the empty map at tag 6, and 0xA6 0x03 announces the three letters of "win".
  const std::string tail = Bytes({0x0B, 0x56, 0x00, 0x68, 0x0C, 0x76, 0x00, 0x86, 0x00, 0x96, 0x00, 0xA6, 0x03}) + "win";
  EXPECT_EQ(package.substr(package.size() - tail.size()), tail);
  DecodedRequestPackage decoded;
  std::string error;
  ASSERT_TRUE(DecodeRequestPackage(package, &decoded, &error)) << error;
  EXPECT_EQ(decoded.version, 2);
  EXPECT_EQ(decoded.app_key, "APPKEY");
  EXPECT_EQ(decoded.sdk_version, "1.1.2.1");
  EXPECT_EQ(decoded.platform, "win");
  ASSERT_EQ(decoded.events.size(), 1u);
  EXPECT_EQ(decoded.events[0].event_code, "env_status");
  EXPECT_EQ(decoded.events[0].event_time, 42);
}

TEST(RequestPackages, SocketHeadKeepsItsOrder) {
  const StringPairs head = SocketRequestHead("KEY");
  std::vector<std::string> keys;
  for (const auto& [k, v] : head) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"sdk_platform", "encr_type", "version", "cmd", "tol_key", "wup_version",
                                            "TYPE_COMPRESS"}));
  const std::string package = EncodeSocketRequest(head, "body");
  // Map at tag 0, a count of seven, then the head of the first key.
  EXPECT_EQ(package.substr(0, 4), Bytes({0x08, 0x00, 0x07, 0x06}));
  StringPairs back;
  std::string body, error;
  ASSERT_TRUE(DecodeSocketRequest(package, &back, &body, &error)) << error;
  EXPECT_EQ(back, head);
  EXPECT_EQ(body, "body");
}

TEST(RequestPackages, FrameHasItsLengthAndLineEnd) {
  std::string frame;
  ASSERT_TRUE(FramePackage("abc", &frame));
  EXPECT_EQ(frame, Bytes({0x00, 0x07, 'a', 'b', 'c', 0x0D, 0x0A}));
  std::string_view inner;
  std::string error;
  // inner is a view into frame and goes stale once frame is filled again below.
  ASSERT_TRUE(Unframe(frame, &inner, &error));
  EXPECT_EQ(inner, "abc");
  // The largest package that fits: 65531 bytes plus 4 make 65535. One byte more would need 65536,
  // which two bytes cannot hold.
  EXPECT_TRUE(FramePackage(std::string(0xFFFF - 4, 'x'), &frame));
  EXPECT_EQ(frame.substr(0, 2), Bytes({0xFF, 0xFF}));
  EXPECT_FALSE(FramePackage(std::string(0xFFFF - 3, 'x'), &frame));
}

// Makes a new RSA key pair for each test; a failed assertion in SetUp keeps the test body from
// running.
class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RsaGenerate(1024, &private_pem_, &public_pem_));
    key_ = MakeTransportKey(public_pem_, TransportKey{});
    ASSERT_EQ(key_.key.size(), 16u);
    // A 1024-bit RSA result is 128 bytes, and Base64 turns these into 43 groups of four
    // characters, 172 in all.
    ASSERT_EQ(key_.encrypted.size(), 172u);
  }
  std::string private_pem_, public_pem_;
  TransportKey key_;
};

TEST_F(PackTest, WhatIsPackedUnpacksToTheEvent) {
  const EventRecord record = {{"event_time", "1700000000000"}, {"name", "\xe4\xb8\xad"}, {"k", "a+b"}};
  std::string frame, error, transport_key;
  ASSERT_TRUE(PackFrame("APPKEY", key_, "common_action", record, 0, &frame, &error)) << error;
  DecodedRequestPackage decoded;
  const auto private_key = RsaKey::FromPem(private_pem_, true);
  ASSERT_TRUE(private_key);
  ASSERT_TRUE(UnpackFrame(frame, *private_key, &decoded, &transport_key, &error)) << error;
  EXPECT_EQ(transport_key, key_.key);
  EXPECT_EQ(decoded.app_key, "APPKEY");
  ASSERT_EQ(decoded.events.size(), 1u);
  EXPECT_EQ(decoded.events[0].event_code, "common_action");
  EXPECT_EQ(decoded.events[0].event_time, 1700000000000);
  // The record comes back in key order, not in the order written above, and its values are still
  // escaped.
  EXPECT_EQ(decoded.events[0].record,
            (StringPairs{{"event_time", "1700000000000"}, {"k", "a%2Bb"}, {"name", "\xe4\xb8\xad"}}));
}

TEST_F(PackTest, AFrameTooLongForItsLengthFieldIsRefused) {
  std::string frame, error;
  std::string big;
  // Random text does not compress below the 16-bit limit.
  uint32_t x = 12345;
  // The fixed seed makes each run the same. Ninety symbols carry about 6.5 bits each, so 100000 of
  // them need some 81000 bytes even when compressed well. The top byte is used because the low
  // bits of such a generator repeat quickly.
  for (int i = 0; i < 100000; ++i) {
    x = x * 1664525u + 1013904223u;
    big.push_back(static_cast<char>('!' + (x >> 24) % 90));
  }
  EXPECT_FALSE(PackFrame("APPKEY", key_, "big", {{"v", big}}, 0, &frame, &error));
  // Makes sure the length was the reason for the refusal and not an earlier step.
  EXPECT_NE(error.find("16-bit"), std::string::npos) << error;
}

TEST_F(PackTest, ACompressedPackageOfWholeBlocksGainsAFullPaddingBlock) {
  // Grow one value until the compressed package fills whole blocks, then
  // look at the decrypted body's last block.
  for (int n = 0; n < 200; ++n) {
    int status = 0;
    std::string value;
    for (int k = 0; k < n; ++k) value += std::to_string(k * 7919 % 1000);
    const EventRecord record = {{"event_time", "1"}, {"v", value}};
    std::string compressed;
    // Compresses the same package on the side to learn the size PackFrame will have to pad.
    ASSERT_TRUE(Gzip(EncodeRequestPackage("APPKEY", "c", record, 0, &status), &compressed));
    if (compressed.size() % 16 != 0) continue;
    std::string frame, error;
    ASSERT_TRUE(PackFrame("APPKEY", key_, "c", record, 0, &frame, &error));
    std::string_view socket_package;
    StringPairs head;
    std::string body, plain;
    ASSERT_TRUE(Unframe(frame, &socket_package, &error));
    ASSERT_TRUE(DecodeSocketRequest(socket_package, &head, &body, &error));
    ASSERT_TRUE(AesCbcDecrypt(key_.key, body, &plain));
    // The decrypted text still includes its padding. At a whole number of blocks that is 16 bytes
    // of value 16; with none added, the last data byte would be read as a padding length.
    ASSERT_EQ(plain.size(), compressed.size() + 16);
    EXPECT_EQ(plain.substr(compressed.size()), std::string(16, '\x10'));
    return;
  }
  // Reached when no size was a multiple of 16; failing here keeps the test from passing without
  // having checked a thing.
  FAIL() << "no record compressed to whole blocks";
}

}  // namespace
}  // namespace telemetry
