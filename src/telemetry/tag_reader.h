// Reader of the tag encoding written by TagWriter (the layout is described
// there). Fields are read in increasing tag order; fields of other tags are
// skipped by their type. An integer field accepts any smaller integer type
// than its own. Every read checks the buffer's bounds: outside input never
// reads past the end, and a failure leaves its reason in error().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "telemetry/tag_writer.h"

namespace telemetry {

class TagReader {
 public:
  explicit TagReader(std::string_view buffer) : buf_(buffer) {}

  // Each read returns false on an error. A field that is absent is an
  // error when required; otherwise the read returns true and leaves the
  // value as it was (*found, when given, tells which).
  bool ReadChar(int64_t* value, uint8_t tag, bool required, bool* found = nullptr);
  bool ReadShort(int64_t* value, uint8_t tag, bool required, bool* found = nullptr);
  bool ReadInt32(int64_t* value, uint8_t tag, bool required, bool* found = nullptr);
  bool ReadInt64(int64_t* value, uint8_t tag, bool required, bool* found = nullptr);
  bool ReadString(std::string* value, uint8_t tag, bool required, bool* found = nullptr);
  bool ReadStringMap(StringPairs* value, uint8_t tag, bool required, bool* found = nullptr);
  // A map of text to byte list.
  bool ReadByteListMap(StringPairs* value, uint8_t tag, bool required, bool* found = nullptr);
  bool ReadByteList(std::string* value, uint8_t tag, bool required, bool* found = nullptr);
  // A list's head and element count; the caller reads the elements (tag 0).
  bool ReadListHead(int64_t* count, uint8_t tag, bool required, bool* found = nullptr);
  // The head of a nested struct; its fields follow. LeaveStruct skips what
  // is left of it up to and including its end head.
  bool EnterStruct(uint8_t tag, bool required, bool* found = nullptr);
  bool LeaveStruct();

  // Drops n bytes from the front (false when fewer are left).
  bool Skip(size_t n);
  size_t offset() const { return pos_; }
  size_t remaining() const { return buf_.size() - pos_; }
  const std::string& error() const { return error_; }

 private:
  struct Head {
    uint8_t type = 0;
    uint8_t tag = 0;
    size_t size = 0;  // bytes of the head itself
  };
  bool PeekHead(Head* head);
  bool ReadHead(Head* head);
  // Moves to the field with this tag; false (without error) when the
  // struct or buffer ends first or a higher tag comes.
  bool SkipToTag(uint8_t tag);
  bool SkipField(uint8_t type);
  // Finds the field; on absence sets the error when required.
  bool Find(uint8_t tag, bool required, bool* found, bool* present);
  bool ReadIntOfWidth(int64_t* value, uint8_t tag, bool required, bool* found, uint8_t widest, const char* name);
  bool ReadIntBody(uint8_t type, int64_t* value);
  bool ReadStringBody(uint8_t type, uint8_t tag, std::string* value);
  bool ReadByteListBody(uint8_t tag, std::string* value);
  bool ReadMapHead(uint8_t tag, bool required, bool* found, int64_t* count, bool* present);
  bool Take(size_t n, std::string_view* out);
  bool Fail(std::string text);

  std::string_view buf_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

}  // namespace telemetry
