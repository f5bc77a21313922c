// Pieces shared by the archive wrapper's files: the loaded library's entry
// points, text conversion between UTF-8 and the library's wchar_t strings,
// a reference-counting base for our objects and a holder for the library's
// objects. Internal to the wrapper.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/archive/archive.h"
#include "common/archive/archive_interfaces.h"
#include "platform/dynamic_library.h"

namespace common {

struct ArchiveLibrary::Api {
  platform::DynamicLibrary module;
  sevenzip::CreateObjectFunc create_object = nullptr;
  sevenzip::SysAllocStringFunc sys_alloc_string = nullptr;
  sevenzip::SysFreeStringFunc sys_free_string = nullptr;
  sevenzip::VariantClearFunc variant_clear = nullptr;
};

namespace archive_detail {

// Marks functions that call methods of the library's objects. Those objects
// carry the library's own run-time type information, which the undefined-
// behaviour sanitizer's dynamic-type check cannot match with our
// declarations of the same interfaces; the layout is what counts here.
#define VELNORA_LIBRARY_CALL __attribute__((no_sanitize("vptr")))

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(const wchar_t* text);

// Throws ArchiveError for a failed HRESULT.
void Check(sevenzip::HRESULT hr, const char* what);

// HRESULT of the current errno, for file-system failures inside callbacks.
sevenzip::HRESULT LastFileError();

// Reference counting for the objects we hand to the library; Release
// deletes at zero. Derived classes answer QueryInterface.
template <typename Interface>
class ComObject : public Interface {
 public:
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<uint32_t> refs_{1};  // the creator holds the first reference
};

// Owns one reference to an object of the library.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}  // adopts a reference
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** Out() {
    Reset();
    return &p_;
  }
  VELNORA_LIBRARY_CALL void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// A PROPVARIANT the library filled; cleared with the library's own
// VariantClear (its strings come from its allocator).
class Variant {
 public:
  explicit Variant(const ArchiveLibrary::Api& api) : api_(api) { value_.vt = sevenzip::VT_EMPTY; }
  ~Variant() { api_.variant_clear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  sevenzip::PROPVARIANT* get() { return &value_; }
  const sevenzip::PROPVARIANT& operator*() const { return value_; }

 private:
  const ArchiveLibrary::Api& api_;
  sevenzip::PROPVARIANT value_{};
};

// The largest LZMA2 block of the open archive's folders, read from the
// chunk headers of their packed streams in file; a folder whose stream
// cannot be walked counts with its whole unpacked size.
uint64_t LargestDecoderBlock(const ArchiveLibrary::Api& api, sevenzip::IInArchive* archive, std::FILE* file);

// Seconds since 1970 of a FILETIME (100 ns since 1601).
int64_t UnixTimeNs(const sevenzip::FILETIME& ft);
sevenzip::FILETIME FileTimeFromUnixNs(int64_t ns);

}  // namespace archive_detail
}  // namespace common
