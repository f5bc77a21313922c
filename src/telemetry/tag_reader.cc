/*
 * Decodes tagged fields by moving one position forward through a borrowed buffer. A typed read
 * first has Find skip the fields with lower tags, then takes the head, checks its type and reads
 * the body. The position does not go back, so fields must be asked for in increasing tag order
 * within a struct. The first error is kept and makes later lookups fail, so a caller may check
 * once after several reads. The buffer must outlive the reader.
 */
#include "telemetry/tag_reader.h"

#include <fmt/printf.h>

namespace telemetry {
namespace {

// Nesting deeper than this is refused instead of recursing on outside input.
constexpr int kMaxDepth = 64;

}  // namespace

// Keeps the first reason, which lies closest to the cause, when callers further up fail as well.
// The false it returns lets them write "return Fail(...)".
bool TagReader::Fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
  return false;
}

// Compares n with what is left instead of adding it to pos_, so a huge n cannot wrap around. The
// position stays put on failure. The message gives the offset the read would have reached: four
// bytes wanted at offset 1 give "over 5".
bool TagReader::Take(size_t n, std::string_view* out) {
  if (n > remaining()) return Fail(fmt::sprintf("buffer overflow when peekBuf, over %u.", unsigned(pos_ + n)));
  if (out) *out = buf_.substr(pos_, n);
  pos_ += n;
  return true;
}

bool TagReader::Skip(size_t n) { return Take(n, nullptr); }

// Leaves the position alone, so SkipToTag can look at a field and stop in front of it. 0x36 gives
// type 6 and tag 3 in one byte; 0xF0 0x0F gives type 0 and tag 15 in two.
bool TagReader::PeekHead(Head* head) {
  if (remaining() < 1) return Fail(fmt::sprintf("buffer overflow when peekBuf, over %u.", unsigned(pos_ + 1)));
  const auto first = static_cast<uint8_t>(buf_[pos_]);
  head->type = first & 0x0F;
  head->tag = first >> 4;
  head->size = 1;
  if (head->tag == 15) {
    if (remaining() < 2) return Fail(fmt::sprintf("buffer overflow when peekBuf, over %u.", unsigned(pos_ + 2)));
    head->tag = static_cast<uint8_t>(buf_[pos_ + 1]);
    head->size = 2;
  }
  return true;
}

bool TagReader::ReadHead(Head* head) { return PeekHead(head) && Skip(head->size); }

// On a match the head is left for the caller to read. On a higher tag the position also stays in
// front of it: with fields 1, 2 and 4, asking for 3 skips two fields and fails, and asking for 4
// afterwards still succeeds.
bool TagReader::SkipToTag(uint8_t tag) {
  while (remaining() > 0) {
    Head head;
    if (!PeekHead(&head)) return false;
    // The struct end is tested before the tags because its head carries tag 0 (0x0B) and would
    // pass for a field with that tag. Stopping here also keeps a lookup from running on into the
    // enclosing struct.
    if (head.type == kTagStructEnd || tag < head.tag) return false;
    if (head.tag == tag) return true;
    if (!Skip(head.size) || !SkipField(head.type)) return false;
  }
  return false;
}

// Expects the head to have been consumed already. Containers call back into this function for
// their contents.
bool TagReader::SkipField(uint8_t type) {
  switch (type) {
    case kTagChar: return Skip(1);
    case kTagShort: return Skip(2);
    case kTagInt32: return Skip(4);
    case kTagInt64: return Skip(8);
    case kTagFloat: return Skip(4);
    case kTagDouble: return Skip(8);
    case kTagString1:
    case kTagString4: {
      std::string ignored;
      return ReadStringBody(type, 0, &ignored);
    }
    case kTagMap:
    case kTagList: {
      Head count_head;
      int64_t count = 0;
      if (!ReadHead(&count_head) || !ReadIntBody(count_head.type, &count)) return false;
      // Each field takes at least one byte; the count is checked against
      // what is left before doubling it, which could overflow.
      const uint64_t per_entry = type == kTagMap ? 2 : 1;
      // A map entry is two fields, a key and a value. With 5 bytes left, 5 / 2 allows 2 entries,
      // so a count of 3 is refused before the loop starts.
      if (count < 0 || static_cast<uint64_t>(count) > remaining() / per_entry) {
        return Fail(fmt::sprintf("invalid map, tag: %d, size: %d", 0, int(count)));
      }
      const int64_t fields = count * static_cast<int64_t>(per_entry);
      for (int64_t i = 0; i < fields; ++i) {
        Head head;
        if (!ReadHead(&head) || !SkipField(head.type)) return false;
      }
      return true;
    }
    case kTagStructBegin: {
      // The struct's fields come back through SkipField, so depth_ counts the structs open at one
      // time. It drops again after each one, so neighbours do not add up: 64 levels pass and the
      // 65th is refused.
      if (++depth_ > kMaxDepth) return Fail("struct nesting too deep");
      const bool ok = LeaveStruct();
      --depth_;
      return ok;
    }
    case kTagStructEnd:
    case kTagZero: return true;
    case kTagByteList: {
      std::string ignored;
      return ReadByteListBody(0, &ignored);
    }
    default: return Fail(fmt::sprintf("skipField with invalid type, type value:%d.", int(type)));
  }
}

// Ends of inner structs are consumed while those are skipped, so the first end head seen here
// closes the current struct. A buffer that stops before it is an error.
bool TagReader::LeaveStruct() {
  for (;;) {
    Head head;
    if (!ReadHead(&head)) return false;
    if (head.type == kTagStructEnd) return true;
    if (!SkipField(head.type)) return false;
  }
}

// SkipToTag returns false both for an absent field and for malformed input; error_ tells them
// apart. It is checked before the required test, so damaged input is not reported as a missing
// field.
bool TagReader::Find(uint8_t tag, bool required, bool* found, bool* present) {
  *present = SkipToTag(tag);
  if (found) *found = *present;
  if (!error_.empty()) return false;
  if (!*present && required) return Fail(fmt::sprintf("require field not exist, tag: %d", int(tag)));
  return true;
}

bool TagReader::ReadIntBody(uint8_t type, int64_t* value) {
  std::string_view bytes;
  size_t size = 0;
  switch (type) {
    case kTagZero: *value = 0; return true;
    case kTagChar: size = 1; break;
    case kTagShort: size = 2; break;
    case kTagInt32: size = 4; break;
    case kTagInt64: size = 8; break;
    default: return Fail(fmt::sprintf("read 'Int32' type mismatch, tag: %d, get type: %d.", 0, int(type)));
  }
  if (!Take(size, &bytes)) return false;
  uint64_t raw = 0;
  // The high byte comes first. 0xFF 0x7F gives 65407; moving it up 48 bits and back down copies
  // the sign bit and gives -129.
  for (char c : bytes) raw = (raw << 8) | static_cast<uint8_t>(c);
  // Sign-extend from the field's width.
  const int unused = 64 - static_cast<int>(size) * 8;
  *value = unused == 0 ? static_cast<int64_t>(raw) : static_cast<int64_t>(raw << unused) >> unused;
  return true;
}

bool TagReader::ReadIntOfWidth(int64_t* value, uint8_t tag, bool required, bool* found, uint8_t widest,
                               const char* name) {
  bool present = false;
  // One return covers both outcomes: a failed lookup has set error_ and gives false, while an
  // absent optional field has not and gives true with the value untouched. The other reads use the
  // same form.
  if (!Find(tag, required, found, &present) || !present) return error_.empty();
  Head head;
  if (!ReadHead(&head)) return false;
  // The integer types are numbered by width, from 0 for a char to 3 for an int64, so one
  // comparison refuses wider ones. Zero has the higher number 12 and is let through separately,
  // since it fits any width.
  if (head.type != kTagZero && head.type > widest) {
    return Fail(fmt::sprintf("read '%s' type mismatch, tag: %d, get type: %d.", name, int(tag), int(head.type)));
  }
  return ReadIntBody(head.type, value);
}

bool TagReader::ReadChar(int64_t* value, uint8_t tag, bool required, bool* found) {
  return ReadIntOfWidth(value, tag, required, found, kTagChar, "Char");
}
bool TagReader::ReadShort(int64_t* value, uint8_t tag, bool required, bool* found) {
  return ReadIntOfWidth(value, tag, required, found, kTagShort, "Short");
}
bool TagReader::ReadInt32(int64_t* value, uint8_t tag, bool required, bool* found) {
  return ReadIntOfWidth(value, tag, required, found, kTagInt32, "Int32");
}
bool TagReader::ReadInt64(int64_t* value, uint8_t tag, bool required, bool* found) {
  return ReadIntOfWidth(value, tag, required, found, kTagInt64, "Int64");
}

bool TagReader::ReadStringBody(uint8_t type, uint8_t tag, std::string* value) {
  std::string_view len_bytes;
  if (!Take(type == kTagString1 ? 1 : 4, &len_bytes)) return false;
  uint64_t size = 0;
  for (char c : len_bytes) size = (size << 8) | static_cast<uint8_t>(c);
  // The length comes from the input, so it is checked before anything is copied. The Take below
  // can then no longer fail.
  if (size > remaining()) return Fail(fmt::sprintf("invalid string size, tag: %d, size: %d", int(tag), int(size)));
  std::string_view text;
  Take(size, &text);
  value->assign(text);
  return true;
}

bool TagReader::ReadString(std::string* value, uint8_t tag, bool required, bool* found) {
  bool present = false;
  if (!Find(tag, required, found, &present) || !present) return error_.empty();
  Head head;
  if (!ReadHead(&head)) return false;
  if (head.type != kTagString1 && head.type != kTagString4) {
    return Fail(fmt::sprintf("read 'string' type mismatch, tag: %d, get type: %d.", int(tag), int(head.type)));
  }
  return ReadStringBody(head.type, tag, value);
}

// Starts after the outer head. "ab" with tag 6 is 0x6D, then the element head 0x00, the length
// 0x00 0x02, then the two bytes; an element head of another type or tag is refused.
bool TagReader::ReadByteListBody(uint8_t tag, std::string* value) {
  Head inner;
  if (!ReadHead(&inner)) return false;
  if (inner.type != kTagChar || inner.tag != 0) {
    return Fail(fmt::sprintf("type mismatch, tag: %d, type: %d, %d", int(tag), int(kTagByteList), int(inner.type)));
  }
  int64_t size = 0;
  if (!ReadInt32(&size, 0, true)) return false;
  if (size < 0 || static_cast<uint64_t>(size) > remaining()) {
    return Fail(fmt::sprintf("invalid size, tag: %d, type: %d, size: %d", int(tag), int(kTagByteList), int(size)));
  }
  std::string_view bytes;
  Take(static_cast<size_t>(size), &bytes);
  value->assign(bytes);
  return true;
}

bool TagReader::ReadByteList(std::string* value, uint8_t tag, bool required, bool* found) {
  bool present = false;
  if (!Find(tag, required, found, &present) || !present) return error_.empty();
  Head head;
  if (!ReadHead(&head)) return false;
  if (head.type != kTagByteList) {
    return Fail(fmt::sprintf("read 'vector<char>' type mismatch, tag: %d, get type: %d.", int(tag), int(head.type)));
  }
  return ReadByteListBody(tag, value);
}

bool TagReader::ReadMapHead(uint8_t tag, bool required, bool* found, int64_t* count, bool* present) {
  if (!Find(tag, required, found, present) || !*present) return error_.empty();
  Head head;
  if (!ReadHead(&head)) return false;
  if (head.type != kTagMap) {
    return Fail(fmt::sprintf("read 'map' type mismatch, tag: %d, get type: %d.", int(tag), int(head.type)));
  }
  // ReadInt32 refuses a 64-bit count, so doubling the count in the check below cannot overflow.
  if (!ReadInt32(count, 0, true)) return false;
  // Each entry takes at least two heads.
  if (*count < 0 || static_cast<uint64_t>(*count) * 2 > remaining()) {
    return Fail(fmt::sprintf("invalid map, tag: %d, size: %d", int(tag), int(*count)));
  }
  return true;
}

bool TagReader::ReadStringMap(StringPairs* value, uint8_t tag, bool required, bool* found) {
  int64_t count = 0;
  bool present = false;
  if (!ReadMapHead(tag, required, found, &count, &present) || !present) return error_.empty();
  // Entries are gathered here and handed over at the end, so a failure halfway leaves the caller's
  // value unchanged. They keep the buffer's order, and repeated keys are not merged.
  StringPairs entries;
  for (int64_t i = 0; i < count; ++i) {
    std::string key, item;
    // Tags start again at 0 for each entry. This works because a lookup compares with the next
    // head, not with the last tag read.
    if (!ReadString(&key, 0, true) || !ReadString(&item, 1, true)) return false;
    entries.emplace_back(std::move(key), std::move(item));
  }
  *value = std::move(entries);
  return true;
}

bool TagReader::ReadByteListMap(StringPairs* value, uint8_t tag, bool required, bool* found) {
  int64_t count = 0;
  bool present = false;
  if (!ReadMapHead(tag, required, found, &count, &present) || !present) return error_.empty();
  StringPairs entries;
  for (int64_t i = 0; i < count; ++i) {
    std::string key, item;
    // Differs from ReadStringMap in the value alone, which must be a byte list; a string there is
    // a type mismatch.
    if (!ReadString(&key, 0, true) || !ReadByteList(&item, 1, true)) return false;
    entries.emplace_back(std::move(key), std::move(item));
  }
  *value = std::move(entries);
  return true;
}

bool TagReader::ReadListHead(int64_t* count, uint8_t tag, bool required, bool* found) {
  bool present = false;
  if (!Find(tag, required, found, &present) || !present) return error_.empty();
  Head head;
  if (!ReadHead(&head)) return false;
  if (head.type != kTagList) {
    return Fail(fmt::sprintf("read 'vector' type mismatch, tag: %d, get type: %d.", int(tag), int(head.type)));
  }
  if (!ReadInt32(count, 0, true)) return false;
  // An element takes at least its head byte, so a count above the bytes left cannot be true. Use
  // the count only when this returns true, as it is stored before the check.
  if (*count < 0 || static_cast<uint64_t>(*count) > remaining()) {
    return Fail(fmt::sprintf("invalid size, tag: %d, type: %d, size: %d", int(tag), int(kTagList), int(*count)));
  }
  return true;
}

// Takes just the opening head, so the next reads see the struct's own fields and stop at its end.
// Call LeaveStruct before reading the outer struct's next field; until then, lookups stop at the
// end head and find nothing.
bool TagReader::EnterStruct(uint8_t tag, bool required, bool* found) {
  bool present = false;
  if (!Find(tag, required, found, &present) || !present) return error_.empty();
  Head head;
  if (!ReadHead(&head)) return false;
  if (head.type != kTagStructBegin) {
    return Fail(fmt::sprintf("read 'struct' type mismatch, tag: %d, get type: %d.", int(tag), int(head.type)));
  }
  return true;
}

}  // namespace telemetry
