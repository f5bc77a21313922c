// Writer of the collection service's tag encoding. Every field is a head
// (its tag and type) and a payload; integers are big-endian and written in
// the smallest form that holds them, strings below 256 bytes with a
// one-byte length. The layout of a head:
//
//   tag < 15:   one byte  (tag << 4) | type
//   tag >= 15:  two bytes 0xF0 | type, tag
//
//   type  payload
//   0     char, 1 byte            7   string, 4-byte length + bytes
//   1     short, 2 bytes          8   map: count (tag 0), key (tag 0) / value (tag 1) per entry
//   2     int32, 4 bytes          9   list: count (tag 0), elements with tag 0
//   3     int64, 8 bytes          10  struct begin (fields follow)
//   4     float, 4 bytes          11  struct end
//   5     double, 8 bytes         12  zero: the integer 0, no payload
//   6     string, 1-byte length   13  byte list: 0x00, length (tag 0), raw bytes
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telemetry {

enum TagType : uint8_t {
  kTagChar = 0,
  kTagShort = 1,
  kTagInt32 = 2,
  kTagInt64 = 3,
  kTagFloat = 4,
  kTagDouble = 5,
  kTagString1 = 6,
  kTagString4 = 7,
  kTagMap = 8,
  kTagList = 9,
  kTagStructBegin = 10,
  kTagStructEnd = 11,
  kTagZero = 12,
  kTagByteList = 13,
};

// Error codes of the encoder: an argument it cannot write (a length beyond
// the 32-bit field), and a field type it does not know.
constexpr int kTagArgumentError = -5;
constexpr int kTagInvalidType = -3;

using StringPairs = std::vector<std::pair<std::string, std::string>>;

class TagWriter {
 public:
  void WriteHead(uint8_t type, uint8_t tag);
  void WriteInt(int64_t value, uint8_t tag);
  void WriteString(std::string_view text, uint8_t tag);
  // A map of text to text; entries in the order given.
  void WriteStringMap(const StringPairs& entries, uint8_t tag);
  void WriteByteList(std::string_view bytes, uint8_t tag);
  // A list head and its element count; the caller writes the elements.
  void WriteListHead(size_t count, uint8_t tag);
  void WriteStructBegin(uint8_t tag) { WriteHead(kTagStructBegin, tag); }
  void WriteStructEnd() { WriteHead(kTagStructEnd, 0); }

  // 0, or the first error code met.
  int status() const { return status_; }
  const std::string& bytes() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Big(uint64_t value, int size);
  std::string out_;
  int status_ = 0;
};

}  // namespace telemetry
