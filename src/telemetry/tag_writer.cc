/*
 * Builds the encoding by appending to one string, out_: a value's writer emits a head through
 * WriteHead, then its payload through Big or a raw append. Map, list and byte list counts go
 * through WriteInt, so they too take the shortest integer form. The first error stays in status_
 * while later calls go on appending, so the bytes form a complete encoding only while status() is
 * 0.
 */
#include "telemetry/tag_writer.h"

#include <limits>

namespace telemetry {

void TagWriter::Big(uint64_t value, int size) {
  // Sends the low size bytes, highest first: 0x0102 with size 2 uses shifts 8 and 0 and appends 01
  // 02.
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void TagWriter::WriteHead(uint8_t type, uint8_t tag) {
  if (type > kTagByteList) {
    if (status_ == 0) status_ = kTagInvalidType;
    return;
  }
  if (tag < 15) {
    // Tag 1 with type 6 packs into 0x16; tag 20 with type 6 takes the other branch and becomes F6
    // 14.
    out_.push_back(static_cast<char>((tag << 4) | type));
  } else {
    out_.push_back(static_cast<char>(0xF0 | type));
    out_.push_back(static_cast<char>(tag));
  }
}

void TagWriter::WriteInt(int64_t value, uint8_t tag) {
  if (value == 0) {
    WriteHead(kTagZero, tag);
  } else if (value >= -128 && value <= 127) {
    WriteHead(kTagChar, tag);
    // The cast keeps the two's complement bits, so -2 goes out as FE.
    Big(static_cast<uint64_t>(value), 1);
  } else if (value >= -32768 && value <= 32767) {
    WriteHead(kTagShort, tag);
    Big(static_cast<uint64_t>(value), 2);
  } else if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
    WriteHead(kTagInt32, tag);
    Big(static_cast<uint64_t>(value), 4);
  } else {
    WriteHead(kTagInt64, tag);
    Big(static_cast<uint64_t>(value), 8);
  }
}

void TagWriter::WriteString(std::string_view text, uint8_t tag) {
  if (text.size() < 256) {
    WriteHead(kTagString1, tag);
    Big(text.size(), 1);
  } else if (text.size() <= std::numeric_limits<uint32_t>::max()) {
    WriteHead(kTagString4, tag);
    Big(text.size(), 4);
  } else {
    if (status_ == 0) status_ = kTagArgumentError;
    return;
  }
  out_.append(text);
}

void TagWriter::WriteStringMap(const StringPairs& entries, uint8_t tag) {
  WriteHead(kTagMap, tag);
  // An empty map still carries its count, the single byte 0x0C.
  WriteInt(static_cast<int64_t>(entries.size()), 0);
  for (const auto& [key, value] : entries) {
    WriteString(key, 0);
    WriteString(value, 1);
  }
}

void TagWriter::WriteByteList(std::string_view bytes, uint8_t tag) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    if (status_ == 0) status_ = kTagArgumentError;
    return;
  }
  WriteHead(kTagByteList, tag);
  WriteHead(kTagChar, 0);
  WriteInt(static_cast<int64_t>(bytes.size()), 0);
  out_.append(bytes);
}

void TagWriter::WriteListHead(size_t count, uint8_t tag) {
  WriteHead(kTagList, tag);
  WriteInt(static_cast<int64_t>(count), 0);
}

}  // namespace telemetry
