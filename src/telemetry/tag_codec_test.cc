// The tag encoding byte for byte, and the reader's tolerance and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telemetry/tag_reader.h"
#include "telemetry/tag_writer.h"

namespace telemetry {
namespace {

// Takes ints so that values such as 0xFF need no cast, and keeps zero bytes, which would end a
// plain C string.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

struct IntCase {
  int64_t value;
  uint8_t tag;
  std::string expected;
};

TEST(TagWriter, IntegersTakeTheirSmallestForm) {
  // The head byte holds the tag in its high half and the type in its low half. 128 with tag 1 does
  // not fit a signed byte, so it becomes a short: head 0x11, then 0x00 0x80. Zero is a type of its
  // own with no body, hence the lone 0x3C for tag 3. From tag 15 on, the high half is 15 and the
  // tag follows in a second byte.
  const std::vector<IntCase> cases = {
      {0, 3, Bytes({0x3C})},
      {1, 0, Bytes({0x00, 0x01})},
      {-1, 0, Bytes({0x00, 0xFF})},
      {127, 1, Bytes({0x10, 0x7F})},
      {-128, 1, Bytes({0x10, 0x80})},
      {128, 1, Bytes({0x11, 0x00, 0x80})},
      {-129, 1, Bytes({0x11, 0xFF, 0x7F})},
      {32767, 2, Bytes({0x21, 0x7F, 0xFF})},
      {32768, 2, Bytes({0x22, 0x00, 0x00, 0x80, 0x00})},
      {-32769, 2, Bytes({0x22, 0xFF, 0xFF, 0x7F, 0xFF})},
      {2147483647, 2, Bytes({0x22, 0x7F, 0xFF, 0xFF, 0xFF})},
      {2147483648LL, 2, Bytes({0x23, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00})},
      {-2147483649LL, 2, Bytes({0x23, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF})},
      {5, 15, Bytes({0xF0, 0x0F, 0x05})},
      {0, 200, Bytes({0xFC, 0xC8})},
  };
  for (const IntCase& c : cases) {
    TagWriter w;
    w.WriteInt(c.value, c.tag);
    EXPECT_EQ(w.bytes(), c.expected) << c.value << " tag " << int(c.tag);
    TagReader r(w.bytes());
    // Starts at a value that no case uses, so a read that succeeds without storing anything is
    // noticed.
    int64_t back = 12345;
    ASSERT_TRUE(r.ReadInt64(&back, c.tag, true)) << r.error();
    EXPECT_EQ(back, c.value);
  }
}

// The lengths sit on both sides of the limit. 255 fits one byte (type 6, length 0xFF), while 256
// needs type 7 with four length bytes, high byte first; 300 is 0x0000012C. An empty string is
// still written, as a head and a zero length.
TEST(TagWriter, StringsUpTo255BytesHaveAOneByteLength) {
  const std::string s255(255, 'x'), s256(256, 'y'), s300(300, 'z');
  TagWriter w;
  w.WriteString(s255, 3);
  EXPECT_EQ(w.bytes(), Bytes({0x36, 0xFF}) + s255);
  TagWriter w256;
  w256.WriteString(s256, 3);
  EXPECT_EQ(w256.bytes(), Bytes({0x37, 0x00, 0x00, 0x01, 0x00}) + s256);
  TagWriter w300;
  w300.WriteString(s300, 3);
  EXPECT_EQ(w300.bytes(), Bytes({0x37, 0x00, 0x00, 0x01, 0x2C}) + s300);
  TagWriter empty;
  empty.WriteString("", 10);
  EXPECT_EQ(empty.bytes(), Bytes({0xA6, 0x00}));
  for (const std::string* s : {&s255, &s300}) {
    TagWriter again;
    again.WriteString(*s, 3);
    TagReader r(again.bytes());
    std::string back;
    ASSERT_TRUE(r.ReadString(&back, 3, true)) << r.error();
    EXPECT_EQ(back, *s);
  }
}

TEST(TagWriter, ContainersByteForByte) {
  TagWriter map;
  // 0x58 is tag 5 with the map type 8, and 0x00 0x01 is the count 1 as an integer with tag 0. The
  // key follows with tag 0 (0x06) and the value with tag 1 (0x16).
  map.WriteStringMap({{"k", "v"}}, 5);
  EXPECT_EQ(map.bytes(), Bytes({0x58, 0x00, 0x01, 0x06, 0x01, 'k', 0x16, 0x01, 'v'}));
  TagWriter empty_map;
  empty_map.WriteStringMap({}, 6);
  EXPECT_EQ(empty_map.bytes(), Bytes({0x68, 0x0C}));
  // The byte list: its head, the byte 0x00 (a char head with tag 0), the
  // length as an integer with tag 0, the bytes.
  TagWriter bytes;
  bytes.WriteByteList("ab", 6);
  EXPECT_EQ(bytes.bytes(), Bytes({0x6D, 0x00, 0x00, 0x02, 'a', 'b'}));
  // A zero length shrinks to the single head 0x0C, but the inner char head stays.
  TagWriter empty_bytes;
  empty_bytes.WriteByteList("", 6);
  EXPECT_EQ(empty_bytes.bytes(), Bytes({0x6D, 0x00, 0x0C}));
  // A struct as a list element: struct begin with tag 0, its fields, struct end.
  TagWriter list;
  list.WriteListHead(1, 4);
  list.WriteStructBegin(0);
  list.WriteInt(7, 0);
  list.WriteStructEnd();
  EXPECT_EQ(list.bytes(), Bytes({0x49, 0x00, 0x01, 0x0A, 0x00, 0x07, 0x0B}));
}

TEST(TagReader, SkipsFieldsOfOtherTagsAndAcceptsNarrowerIntegers) {
  TagWriter w;
  w.WriteString("skip me", 0);
  w.WriteStringMap({{"a", "b"}}, 1);
  w.WriteListHead(1, 2);
  w.WriteStructBegin(0);
  w.WriteByteList("xyz", 0);
  w.WriteStructEnd();
  TagWriter rest;
  // Tags 0 to 3 come first, so reading tag 4 has to step over a string, a map, a list holding a
  // struct, and a double. Had one been skipped by the wrong length, the next head would be read
  // from the middle of a field.
  rest.WriteInt(5, 4);  // a char where an int32 is read
  // A double (type 5, tag 3): eight bytes the reader skips.
  const std::string bytes = w.bytes() + Bytes({0x35, 1, 2, 3, 4, 5, 6, 7, 8}) + rest.bytes();
  TagReader r(bytes);
  int64_t value = 0;
  ASSERT_TRUE(r.ReadInt32(&value, 4, true)) << r.error();
  EXPECT_EQ(value, 5);
  std::string absent = "unchanged";
  // Starts as true so that the false checked below must have been stored by the read.
  bool found = true;
  EXPECT_TRUE(r.ReadString(&absent, 9, false, &found));
  EXPECT_FALSE(found);
  EXPECT_EQ(absent, "unchanged");
}

struct BadCase {
  const char* name;
  std::string bytes;
  const char* error;
};

TEST(TagReader, RefusesMalformedInputWithItsMessages) {
  TagWriter int64;
  int64.WriteInt(1LL << 40, 0);
  // The messages are compared in full, numbers included. In the cut integer the head takes one
  // byte and the body needs four, so the read would reach offset 5 of a 3-byte buffer. The huge
  // count is 2^62 + 1, which the message shows as an int, leaving its low 32 bits: 1.
  const std::vector<BadCase> cases = {
      {"wider integer than the field", int64.bytes(), "read 'Int32' type mismatch, tag: 0, get type: 3."},
      {"missing required field", Bytes({0x16, 0x00}), "require field not exist, tag: 0"},
      {"string longer than the buffer", Bytes({0x06, 0x05, 'a'}), "invalid string size, tag: 0, size: 5"},
      {"negative map size", Bytes({0x08, 0x00, 0xFF}), "invalid map, tag: 0, size: -1"},
      {"cut inside an integer", Bytes({0x02, 0x00, 0x01}), "buffer overflow when peekBuf, over 5."},
      {"unknown type while skipping", Bytes({0x0E, 0x10}), "skipField with invalid type, type value:14."},
      // Twice this count does not fit in 64 bits.
      {"huge count while skipping", Bytes({0x08, 0x03, 0x40, 0, 0, 0, 0, 0, 0, 0x01}), "invalid map, tag: 0, size: 1"},
  };
  for (const BadCase& c : cases) {
    TagReader r(c.bytes);
    int64_t i = 0;
    std::string s;
    StringPairs m;
    bool ok = true;
    // The case's name picks the read, so its wording matters: "string" is tested before "map" and
    // "skipping". The skipping cases ask for tag 1, which makes the reader step over the bad field
    // with tag 0.
    if (std::string(c.name).find("string") != std::string::npos) ok = r.ReadString(&s, 0, true);
    else if (std::string(c.name).find("map") != std::string::npos) ok = r.ReadStringMap(&m, 0, true);
    else if (std::string(c.name).find("skipping") != std::string::npos) ok = r.ReadInt32(&i, 1, true);
    else ok = r.ReadInt32(&i, 0, true);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(TagReader, DeepNestingIsRefusedNotRecursedInto) {
  std::string nested;
  // 0x0A opens a struct with tag 0. Asking for tag 1 makes the reader skip it and, inside it, the
  // next one, so the nesting limit has to stop the descent.
  for (int i = 0; i < 10000; ++i) nested += Bytes({0x0A});
  TagReader r(nested);
  int64_t value = 0;
  EXPECT_FALSE(r.ReadInt32(&value, 1, true));
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace telemetry
