// Creation of a 7z archive (LZMA2) from a list of files.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "common/archive/archive_internal.h"
#include "platform/error.h"
#include "platform/stdio_file.h"

namespace common {

using namespace sevenzip;
using namespace archive_detail;
namespace fs = std::filesystem;

namespace {

// Each QueryInterface here must answer IUnknown as well as its own interface.
bool IsIid(const GUID& iid, const GUID& a) { return iid == a || iid == IID_IUnknown; }

// Lets the library write the archive through a stdio file that CreateArchive opened and closes.
// The private destructor leaves the object's life to its reference count, so it cannot stand on
// the stack.
class OutFileStream final : public ComObject<IOutStream> {
 public:
  OutFileStream(std::FILE* f, fs::path path) : file_(f), path_(std::move(path)) {}
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    // The sequential interface is the base of IOutStream, so one pointer serves both requests.
    if (IsIid(iid, IID_IOutStream) || iid == IID_ISequentialOutStream) {
      AddRef();
      *out = static_cast<IOutStream*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
    if (processed) *processed = 0;
    // A short write is a failure and leaves the processed count at 0; a write of no bytes succeeds
    // without touching the file.
    if (size && std::fwrite(data, 1, size, file_) != size) return LastFileError();
    if (processed) *processed = size;
    return S_OK;
  }
  HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* new_position) override {
    int whence = origin == kSeekSet ? SEEK_SET : origin == kSeekCur ? SEEK_CUR : SEEK_END;
    if (std::fseek(file_, static_cast<long>(offset), whence) != 0) return E_INVALIDARG;
    if (new_position) *new_position = static_cast<uint64_t>(std::ftell(file_));
    return S_OK;
  }
  HRESULT SetSize(uint64_t size) override {
    // The resize works on the path, behind the back of the stdio buffer. Bytes still buffered
    // would otherwise reach the file after the cut and could lengthen it again.
    if (std::fflush(file_) != 0) return LastFileError();
    std::error_code ec;
    fs::resize_file(path_, size, ec);
    return ec ? HresultFromWin32(platform::ErrnoToWinError(ec.value())) : S_OK;
  }

 private:
  ~OutFileStream() override = default;
  std::FILE* file_;  // owned by the caller
  fs::path path_;
};

// Feeds one item's data to the library, either from an open file, which it owns and closes when
// destroyed, or from a text held in memory. A null file_ selects the text.
class InFileStream final : public ComObject<ISequentialInStream> {
 public:
  explicit InFileStream(std::FILE* f) : file_(f) {}
  explicit InFileStream(std::string text) : text_(std::move(text)) {}
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (IsIid(iid, IID_ISequentialInStream)) {
      AddRef();
      *out = static_cast<ISequentialInStream*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
    size_t n = 0;
    if (file_) {
      n = size ? std::fread(data, 1, size, file_) : 0;
      // Fewer bytes than asked for is normal at the end of a file, so only ferror makes it a
      // failure. At the end the caller sees S_OK with 0 bytes processed.
      if (n < size && std::ferror(file_)) {
        if (processed) *processed = static_cast<uint32_t>(n);
        return LastFileError();
      }
    } else {
      // offset_ never passes the text's size, so the subtraction cannot wrap; once all is read, n
      // is 0.
      n = std::min<size_t>(size, text_.size() - offset_);
      std::copy_n(text_.data() + offset_, n, static_cast<char*>(data));
      offset_ += n;
    }
    if (processed) *processed = static_cast<uint32_t>(n);
    return S_OK;
  }

 private:
  ~InFileStream() override {
    if (file_) std::fclose(file_);
  }
  std::FILE* file_ = nullptr;
  std::string text_;
  size_t offset_ = 0;
};

// What is known of one input before compression starts. For a link, size is the length of the
// target text, because that text is what GetStream delivers.
struct Item {
  fs::path source;
  std::wstring name;
  bool is_link = false;
  std::string link_target;
  uint64_t size = 0;
  uint32_t mode = 0644;
  FILETIME mtime{};
};

// Answers the library's questions during UpdateItems: first what each item is, then its data. It
// holds references to the api and the items, so both must outlive it. A failed open is remembered
// with its path, since the library hands back only a result code.
class UpdateCallback final : public ComObject<IArchiveUpdateCallback> {
 public:
  UpdateCallback(const ArchiveLibrary::Api& api, const std::vector<Item>& items) : api_(api), items_(items) {}
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (IsIid(iid, IID_IArchiveUpdateCallback) || iid == IID_IProgress) {
      AddRef();
      *out = static_cast<IArchiveUpdateCallback*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT SetTotal(uint64_t) override { return S_OK; }
  HRESULT SetCompleted(const uint64_t*) override { return S_OK; }
  HRESULT GetUpdateItemInfo(uint32_t, int32_t* new_data, int32_t* new_props, uint32_t* index_in_archive) override {
    if (new_data) *new_data = 1;
    if (new_props) *new_props = 1;
    // Index -1 with both flags set marks the item as new, with nothing taken over from an existing
    // archive.
    if (index_in_archive) *index_in_archive = static_cast<uint32_t>(-1);
    return S_OK;
  }
  HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) override {
    // Starts empty so that a property not handled below is reported as absent, with S_OK.
    value->vt = VT_EMPTY;
    if (index >= items_.size()) return E_INVALIDARG;
    const Item& item = items_[index];
    switch (id) {
      case kpidPath:
        value->vt = VT_BSTR;
        value->bstrVal = api_.sys_alloc_string(item.name.c_str());
        if (!value->bstrVal) {
          // Clears the type again so that nobody treats the null pointer as a string to read or
          // free.
          value->vt = VT_EMPTY;
          return E_OUTOFMEMORY;
        }
        break;
      case kpidIsDir:
      case kpidIsAnti:
        value->vt = VT_BOOL;
        value->boolVal = 0;
        break;
      case kpidSize:
        value->vt = VT_UI8;
        value->uhVal = item.size;
        break;
      case kpidAttrib:
        // Windows attributes plus the POSIX mode in the high half, as the
        // library's own tools store it, so extraction restores the mode.
        value->vt = VT_UI4;
        // A regular file with mode 0644 becomes 0100644 = 0x81A4, which lands in the upper 16 bits
        // as 0x81A40000 beside the two flags.
        value->ulVal = kAttribArchive | kAttribUnixExtension |
                       ((item.mode | (item.is_link ? 0120000u : 0100000u)) << 16);
        break;
      case kpidMTime:
        value->vt = VT_FILETIME;
        value->filetime = item.mtime;
        break;
      default:
        break;
    }
    return S_OK;
  }
  HRESULT GetStream(uint32_t index, ISequentialInStream** in) override {
    *in = nullptr;
    if (index >= items_.size()) return E_INVALIDARG;
    const Item& item = items_[index];
    // A link's data is its target text. Opening the source would follow the link and pack the
    // target's contents instead.
    if (item.is_link) {
      *in = new InFileStream(item.link_target);
      return S_OK;
    }
    // Sources are opened only when the library asks for them, and each stream closes its own file,
    // so a long list does not need every file open from the start.
    std::FILE* f = platform::OpenStdioFile(item.source, "rb");
    if (!f) {
      error_ = LastFileError();
      failed_file_ = item.source.string();
      return error_;
    }
    *in = new InFileStream(f);
    return S_OK;
  }
  HRESULT SetOperationResult(int32_t) override { return S_OK; }

  HRESULT error() const { return error_; }
  const std::string& failed_file() const { return failed_file_; }

 private:
  ~UpdateCallback() override = default;
  const ArchiveLibrary::Api& api_;
  const std::vector<Item>& items_;
  HRESULT error_ = S_OK;
  std::string failed_file_;
};

// Collects an input's name, kind, size, mode and time. It throws for a missing source or a folder,
// and CreateArchive calls it before touching the output, so such an input leaves an existing
// archive in place.
Item DescribeInput(const ArchiveInput& input) {
  Item item;
  item.source = input.source;
  std::string name = input.name;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  item.name = WideFromUtf8(name);
  std::error_code ec;
  // Looks at the link itself rather than its target, so a link whose target is missing is still
  // accepted.
  auto st = fs::symlink_status(input.source, ec);
  if (ec || !fs::exists(st)) {
    throw ArchiveError(HresultFromWin32(platform::kErrorFileNotFound), "no such file: " + input.source.string());
  }
  if (fs::is_directory(st)) {
    throw ArchiveError(E_INVALIDARG, "a folder is not a file to compress: " + input.source.string());
  }
  // Keeps the nine permission bits and drops set-id and sticky bits.
  item.mode = static_cast<uint32_t>(st.permissions()) & 0777;
  if (fs::is_symlink(st)) {
    item.is_link = true;
    item.link_target = fs::read_symlink(input.source, ec).string();
    item.size = item.link_target.size();
  } else {
    item.size = fs::file_size(input.source, ec);
  }
  auto written = fs::last_write_time(input.source, ec);
  // The time is optional: when it cannot be read, as for a dangling link, mtime stays zero and the
  // file is still packed.
  if (!ec) {
    // file_clock may count from another epoch, so the time passes through the system clock, which
    // counts from 1970 as FileTimeFromUnixNs expects.
    auto sys = std::chrono::file_clock::to_sys(written);
    item.mtime = FileTimeFromUnixNs(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count());
  }
  return item;
}

// Holds property names and values for ISetProperties; string values are
// allocated by the library and freed by it.
class PropertyList {
 public:
  explicit PropertyList(const ArchiveLibrary::Api& api) : api_(api) {}
  ~PropertyList() {
    for (auto& v : values_) {
      if (v.vt == VT_BSTR) api_.sys_free_string(v.bstrVal);
    }
  }
  void AddNumber(const wchar_t* name, uint32_t value) {
    PROPVARIANT v{};
    v.vt = VT_UI4;
    v.ulVal = value;
    Add(name, v);
  }
  void AddText(const wchar_t* name, const std::string& value) {
    PROPVARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = api_.sys_alloc_string(WideFromUtf8(value).c_str());
    // Checked before Add, so the list never holds a null string.
    if (!v.bstrVal) throw ArchiveError(E_OUTOFMEMORY, "out of memory");
    Add(name, v);
  }
  // Hands over names and values as parallel arrays, in which entry i of one belongs to entry i of
  // the other. The strings stay owned by the list, which must live until the call returns.
  VELNORA_LIBRARY_CALL void Apply(IOutArchive* archive) {
    if (names_.empty()) return;
    ComPtr<ISetProperties> setter;
    Check(archive->QueryInterface(IID_ISetProperties, reinterpret_cast<void**>(setter.Out())),
          "asking for the compression settings");
    Check(setter->SetProperties(names_.data(), values_.data(), static_cast<uint32_t>(names_.size())),
          "setting the compression settings");
  }

 private:
  void Add(const wchar_t* name, const PROPVARIANT& v) {
    // Only the pointer is stored, so a name must outlive the list; the callers pass literals.
    names_.push_back(name);
    values_.push_back(v);
  }
  const ArchiveLibrary::Api& api_;
  std::vector<const wchar_t*> names_;
  std::vector<PROPVARIANT> values_;
};

}  // namespace

// Describes all inputs, configures the writer, and only then replaces the output file and lets the
// library pull the data through the callback. On failure after that point the partial archive is
// removed and an ArchiveError thrown.
VELNORA_LIBRARY_CALL void CreateArchive(const ArchiveLibrary& library, const std::vector<ArchiveInput>& files,
                   const fs::path& archive_path, const CompressOptions& options) {
  const auto& api = library.api();
  std::vector<Item> items;
  items.reserve(files.size());
  for (const auto& f : files) items.push_back(DescribeInput(f));

  ComPtr<IOutArchive> archive;
  Check(api.create_object(&CLSID_Format7z, &IID_IOutArchive, reinterpret_cast<void**>(archive.Out())),
        "creating the 7z writer");

  PropertyList props(api);
  if (options.level >= 0) props.AddNumber(L"x", static_cast<uint32_t>(options.level));
  std::string method = "LZMA2";
  // A block size of 8388608 gives "LZMA2:c=8388608b", where the b means bytes.
  if (options.lzma2_block_size) method += ":c=" + std::to_string(options.lzma2_block_size) + "b";
  props.AddText(L"0", method);
  if (options.threads) props.AddNumber(L"mt", options.threads);
  if (options.solid_block_size) props.AddText(L"s", std::to_string(options.solid_block_size) + "b");
  props.Apply(archive.get());

  std::error_code ec;
  // The result is ignored because the archive is often not there yet. If the path is a link, the
  // link is removed instead of its target being overwritten.
  fs::remove(archive_path, ec);
  std::FILE* file = platform::OpenStdioFile(archive_path, "wb+");
  if (!file) throw ArchiveError(LastFileError(), "cannot create archive " + archive_path.string());

  auto* out = new OutFileStream(file, archive_path);
  auto* callback = new UpdateCallback(api, items);
  HRESULT hr = archive->UpdateItems(out, static_cast<uint32_t>(items.size()), callback);
  // Copied out before Release, which may destroy the callback.
  HRESULT read_error = callback->error();
  std::string failed_file = callback->failed_file();
  callback->Release();
  // The stream uses the file without owning it, so it is let go before the file is closed.
  out->Release();
  // Closing flushes the last buffered bytes, so a full disk may show up only here, even when hr is
  // S_OK.
  bool closed = std::fclose(file) == 0;
  if (hr != S_OK || !closed) {
    fs::remove(archive_path, ec);
    // A source that could not be opened is reported first, because it names the file at fault
    // where hr would give only a code.
    if (read_error != S_OK) throw ArchiveError(read_error, "cannot read " + failed_file);
    if (hr == S_OK) throw ArchiveError(E_FAIL, "cannot write archive " + archive_path.string());
    Check(hr, "compressing");
  }
}

}  // namespace common
