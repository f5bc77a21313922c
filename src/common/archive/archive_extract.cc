// Extraction of a whole 7z archive into a folder. Every entry name is
// checked before anything is written; files and folders are written first,
// links last, so no write can pass through a link the archive made.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "common/archive/archive_entry_path.h"
#include "common/archive/archive_internal.h"
#include "platform/error.h"
#include "platform/stdio_file.h"

namespace common {

using namespace sevenzip;
using namespace archive_detail;
namespace fs = std::filesystem;

namespace {

// POSIX file type bits in octal; the type is a value under the mask, not a single flag, so it has
// to be compared after masking.
constexpr uint32_t kModeTypeMask = 0170000;
constexpr uint32_t kModeLink = 0120000;
constexpr uint32_t kModeDir = 0040000;
// Upper bound in bytes for a link's target, which is collected in memory and whose length the
// archive decides.
constexpr size_t kMaxLinkTarget = 4096;

// COM expects an object to answer to IUnknown besides its own interface, so both ids match here.
bool IsIid(const GUID& iid, const GUID& a) { return iid == a || iid == IID_IUnknown; }

// Lets the library read the archive through a borrowed FILE. The private destructor leaves Release
// as the way to destroy it, so it must be created with new.
class InFileStream final : public ComObject<IInStream> {
 public:
  explicit InFileStream(std::FILE* f) : file_(f) {}
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (IsIid(iid, IID_IInStream) || iid == IID_ISequentialInStream) {
      // The pointer handed out counts as a reference that the receiver will release, so it is
      // added first.
      AddRef();
      *out = static_cast<IInStream*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
    size_t n = size ? std::fread(data, 1, size, file_) : 0;
    if (processed) *processed = static_cast<uint32_t>(n);
    // A short read without a stream error is the end of the file: it returns S_OK and the caller
    // sees the smaller count, 0 at the very end.
    if (n < size && std::ferror(file_)) return LastFileError();
    return S_OK;
  }
  HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* new_position) override {
    int whence = origin == kSeekSet ? SEEK_SET : origin == kSeekCur ? SEEK_CUR : SEEK_END;
    if (std::fseek(file_, static_cast<long>(offset), whence) != 0) return E_INVALIDARG;
    if (new_position) *new_position = static_cast<uint64_t>(std::ftell(file_));
    return S_OK;
  }

 private:
  ~InFileStream() override = default;
  std::FILE* file_;  // owned by the caller, outlives the archive object
};

class OpenCallback final : public ComObject<IArchiveOpenCallback> {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (IsIid(iid, IID_IArchiveOpenCallback)) {
      AddRef();
      *out = static_cast<IArchiveOpenCallback*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
  HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }

 private:
  ~OpenCallback() override = default;
};

// Output of one entry: a file on disk, or the text of a link kept in memory.
class EntryOutStream final : public ComObject<ISequentialOutStream> {
 public:
  // Takes ownership of the FILE: Close, or at the latest the destructor, closes it.
  explicit EntryOutStream(std::FILE* f) : file_(f) {}
  EntryOutStream() = default;  // link target in memory
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (IsIid(iid, IID_ISequentialOutStream)) {
      AddRef();
      *out = static_cast<ISequentialOutStream*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
    // Reported as zero up front, so a failing write does not claim any bytes.
    if (processed) *processed = 0;
    if (file_) {
      if (size && std::fwrite(data, 1, size, file_) != size) return LastFileError();
    } else if (!closed_) {
      // With 4000 bytes held, 96 more just fit in the 4096 allowed, and 97 fail the write.
      if (text_.size() + size > kMaxLinkTarget) return E_FAIL;
      text_.append(static_cast<const char*>(data), size);
    }
    if (processed) *processed = size;
    return S_OK;
  }
  // Closes the file; false when buffered data could not be written.
  bool Close() {
    // Marks link text as final too. After Close, file_ is null, and without this flag a late write
    // to a file entry would land in text_. A second Close finds no file and returns true, which
    // lets the destructor call it again.
    closed_ = true;
    if (!file_) return true;
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }
  const std::string& text() const { return text_; }

 private:
  ~EntryOutStream() override { Close(); }
  std::FILE* file_ = nullptr;
  std::string text_;
  bool closed_ = false;
};

// What ReadEntries learned about one item. Its position in the vector equals the library's item
// index, which GetStream uses to look it up.
struct Entry {
  fs::path relative;
  bool is_dir = false;
  bool is_link = false;
  bool is_anti = false;
  std::optional<uint32_t> mode;  // POSIX permission bits carried by the archive
  std::optional<FILETIME> mtime;
};

// A link whose text has been unpacked but which is not on disk yet; CreateLinks works through
// these at the end.
struct PendingLink {
  fs::path relative;
  std::string target;
};

// An entry without a stored time keeps the time of its extraction, and an error while setting it
// is dropped, so it does not fail the extraction. The same holds for SetMode.
void SetTimes(const fs::path& path, const std::optional<FILETIME>& mtime) {
  if (!mtime) return;
  std::error_code ec;
  auto sys = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(UnixTimeNs(*mtime)));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys), ec);
}

// The mask turns 04775 into 0755 and 0664 into 0644. Without a stored mode the permissions stay as
// the system created them.
void SetMode(const fs::path& path, const std::optional<uint32_t>& mode) {
  if (!mode) return;
  std::error_code ec;
  // Set-id and sticky bits are not restored (a package must not make a
  // program that runs with its owner's rights), nor write access for group
  // and others: what an elevated install lays out must stay the
  // administrators' alone.
  fs::permissions(path, static_cast<fs::perms>(*mode & 0755), fs::perm_options::replace, ec);
}

// Receives the entries from the library. For each item GetStream prepares the place and hands out
// a stream, the library writes into it, and SetOperationResult closes it with the item's result.
// Finish must be called afterwards for folder attributes and links. Errors are kept in failure_
// and E_ABORT stops the library, so the caller has to ask failure() for the cause.
class ExtractCallback final : public ComObject<IArchiveExtractCallback> {
 public:
  ExtractCallback(const fs::path& root, const std::vector<Entry>& entries) : root_(root), entries_(entries) {}

  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (IsIid(iid, IID_IArchiveExtractCallback) || iid == IID_IProgress) {
      AddRef();
      *out = static_cast<IArchiveExtractCallback*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT SetTotal(uint64_t) override { return S_OK; }
  HRESULT SetCompleted(const uint64_t*) override { return S_OK; }

  HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t mode) override {
    *out = nullptr;
    // Closes an entry whose result was not reported before the next one starts. It must run before
    // current_index_ changes, because FinishCurrent uses that index to find the entry it is
    // closing.
    FinishCurrent(kOpOk, false);
    if (failure_) return E_ABORT;
    // S_OK with a null stream tells the library that nothing is to be written for this item.
    if (mode != kExtract || index >= entries_.size()) return S_OK;
    const Entry& e = entries_[index];
    current_index_ = index;
    if (e.is_anti) return S_OK;
    if (e.is_dir) {
      // Only creates the folder; its mode and time wait for Finish, since a folder without write
      // permission would refuse its own files and each new file would change its time.
      if (!EnsureDirectory(e.relative)) return E_ABORT;
      return S_OK;
    }
    // Runs for links as well, so the parent folder already exists when CreateLinks needs it. The
    // archive need not list a folder before its contents, or at all.
    if (!e.relative.parent_path().empty() && !EnsureDirectory(e.relative.parent_path())) return E_ABORT;
    if (e.is_link) {
      current_ = new EntryOutStream();
    } else {
      fs::path target = root_ / e.relative;
      std::error_code ec;
      // symlink_status looks at the link itself. A link left at this path is removed rather than
      // followed, as opening it with "wb" would write into its target. If two file entries share a
      // name, the later one replaces the earlier.
      auto st = fs::symlink_status(target, ec);
      if (fs::is_symlink(st) || fs::is_regular_file(st)) fs::remove(target, ec);
      else if (fs::exists(st)) return Fail(HresultFromWin32(platform::kErrorAlreadyExists), "cannot replace " + target.string());
      std::FILE* f = platform::OpenStdioFile(target, "wb");
      if (!f) return Fail(LastFileError(), "cannot create " + target.string());
      current_ = new EntryOutStream(f);
    }
    // One reference stays with current_ until FinishCurrent releases it; this second one belongs
    // to the library.
    current_->AddRef();
    *out = current_;
    return S_OK;
  }

  HRESULT PrepareOperation(int32_t) override { return S_OK; }

  HRESULT SetOperationResult(int32_t result) override {
    FinishCurrent(result, true);
    return failure_ ? E_ABORT : S_OK;
  }

  // After the library is done: folder modes and times, then the links.
  void Finish() {
    // Normally finds nothing open; it catches a last entry whose result was not reported.
    FinishCurrent(kOpOk, false);
    if (failure_) return;
    // Backwards, so that where a folder is listed before its subfolders, the inner ones are
    // handled first, while the outer one's new mode cannot yet bar the way to them.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->is_dir && !it->is_anti) {
        SetMode(root_ / it->relative, it->mode);
        SetTimes(root_ / it->relative, it->mtime);
      }
    }
    CreateLinks();
  }

  const std::optional<ArchiveError>& failure() const { return failure_; }

 private:
  ~ExtractCallback() override {
    // Still set only when the library stopped in the middle of an entry. The file is closed here
    // even if the library keeps its reference to the stream longer.
    if (current_) {
      current_->Close();
      current_->Release();
    }
  }

  HRESULT Fail(int32_t code, const std::string& text) {
    // The first failure wins, since later ones are often its consequences. Returning E_ABORT lets
    // callbacks end with "return Fail(...)".
    if (!failure_) failure_.emplace(code, text);
    return E_ABORT;
  }

  // Closes the entry being written and applies its mode and time.
  void FinishCurrent(int32_t result, bool reported) {
    // Makes repeated calls harmless: GetStream, SetOperationResult and Finish all call this, and
    // whichever comes first does the work.
    if (!current_) return;
    EntryOutStream* s = current_;
    current_ = nullptr;
    // Closing comes before the mode and time, because flushing buffered data afterwards would
    // renew the modification time. It also happens for damaged entries, so the handle is freed in
    // each case.
    bool closed = s->Close();
    const Entry& e = entries_[current_index_];
    fs::path path = root_ / e.relative;
    if (reported && result != kOpOk) {
      Fail(result, "damaged archive data in " + e.relative.string() + " (result " + std::to_string(result) + ")");
    } else if (!closed) {
      Fail(LastFileError(), "cannot write " + path.string());
    } else if (e.is_link) {
      links_.push_back({e.relative, s->text()});
    } else {
      SetMode(path, e.mode);
      SetTimes(path, e.mtime);
    }
    s->Release();
  }

  // Creates a folder below the root, refusing to pass through any link.
  bool EnsureDirectory(const fs::path& relative) {
    // Walks down one part at a time, for "a/b" first root/a and then root/a/b, because a single
    // check of the full path would silently follow a link in the middle. The root itself is not
    // checked.
    fs::path path = root_;
    for (const auto& part : relative) {
      path /= part;
      std::string key = path.string();
      // A folder that passed once stays valid while files are written: this class makes links only
      // in Finish, and GetStream removes only files and links.
      if (checked_dirs_.count(key)) continue;
      std::error_code ec;
      auto st = fs::symlink_status(path, ec);
      if (fs::is_symlink(st)) {
        Fail(kArchiveUnsafeEntry, "entry passes through a link: " + path.string());
        return false;
      }
      if (!fs::exists(st)) {
        // create_directory also returns false without an error when the folder has appeared
        // meanwhile, so only an error code counts as failure.
        if (!fs::create_directory(path, ec) && ec) {
          Fail(HresultFromWin32(platform::ErrnoToWinError(ec.value())), "cannot create folder " + path.string());
          return false;
        }
      } else if (!fs::is_directory(st)) {
        Fail(HresultFromWin32(platform::kErrorAlreadyExists), "a file stands where a folder belongs: " + path.string());
        return false;
      }
      checked_dirs_.insert(key);
    }
    return true;
  }

  // Works in three passes: judge all targets by their text, create the links, then judge where
  // they really lead. A failure in the first pass leaves no link made; a later one removes the
  // links made here. Files already extracted stay.
  void CreateLinks() {
    for (const auto& link : links_) {
      if (!LinkTargetInside(link.relative, link.target)) {
        Fail(kArchiveUnsafeEntry, "link " + link.relative.string() + " points outside: " + link.target);
        return;
      }
    }
    std::vector<fs::path> made;
    std::error_code ec;
    for (const auto& link : links_) {
      fs::path path = root_ / link.relative;
      auto st = fs::symlink_status(path, ec);
      // Makes room for the new link, as create_symlink does not replace anything. A folder at this
      // path is left alone and makes the creation fail.
      if (fs::is_symlink(st) || fs::is_regular_file(st)) fs::remove(path, ec);
      fs::create_symlink(link.target, path, ec);
      if (ec) {
        Fail(HresultFromWin32(platform::ErrnoToWinError(ec.value())), "cannot create link " + path.string());
        break;
      }
      made.push_back(path);
    }
    // Links through links can still climb out ("a" -> "b/..", "b" -> ".");
    // judge every link by where it really resolves.
    if (!failure_) {
      // The folder may itself be reached through links, so both sides are resolved before they are
      // compared.
      fs::path root = fs::canonical(root_, ec);
      for (const auto& path : made) {
        fs::path resolved = fs::weakly_canonical(path, ec);
        // With the root /x/out, a link resolving to /x/out/lib/y gives "lib/y" and passes, while
        // /x/etc gives "../etc" and is refused. The root itself gives "." and passes.
        auto rel = resolved.lexically_relative(root);
        if (ec || rel.empty() || *rel.begin() == "..") {
          Fail(kArchiveUnsafeEntry, "link " + path.string() + " resolves outside the folder");
          break;
        }
      }
    }
    if (failure_) {
      for (const auto& path : made) fs::remove(path, ec);
    }
  }

  fs::path root_;
  // Borrowed from ExtractArchive; the vector must outlive this object and keep its order.
  const std::vector<Entry>& entries_;
  EntryOutStream* current_ = nullptr;
  uint32_t current_index_ = 0;
  std::vector<PendingLink> links_;
  std::unordered_set<std::string> checked_dirs_;
  // Carries the cause past the library's Extract call, which itself returns only an HRESULT.
  std::optional<ArchiveError> failure_;
};

// A property of another type, such as one the archive does not carry, counts as false.
bool BoolProperty(const PROPVARIANT& v) { return v.vt == VT_BOOL && v.boolVal != 0; }

// Reads and checks every entry before anything is written.
VELNORA_LIBRARY_CALL std::vector<Entry> ReadEntries(const ArchiveLibrary::Api& api, IInArchive* archive) {
  uint32_t count = 0;
  Check(archive->GetNumberOfItems(&count), "reading the archive's entries");
  std::vector<Entry> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    Entry& e = entries[i];
    Variant path(api), is_dir(api), attrib(api), mtime(api), anti(api);
    // Only the name is mandatory. The other properties are judged by their type tag below, and one
    // of an unexpected type leaves the Entry's default in place.
    Check(archive->GetProperty(i, kpidPath, path.get()), "reading an entry name");
    archive->GetProperty(i, kpidIsDir, is_dir.get());
    archive->GetProperty(i, kpidAttrib, attrib.get());
    archive->GetProperty(i, kpidMTime, mtime.get());
    archive->GetProperty(i, kpidIsAnti, anti.get());
    std::string name = (*path).vt == VT_BSTR ? Utf8FromWide((*path).bstrVal) : std::string();
    auto relative = SafeEntryPath(name);
    // An item without a name ends here too, since an empty name gives no path. One refused name
    // rejects the whole archive.
    if (!relative) throw ArchiveError(kArchiveUnsafeEntry, "entry would land outside the folder: \"" + name + "\"");
    e.relative = *relative;
    e.is_dir = BoolProperty(*is_dir);
    e.is_anti = BoolProperty(*anti);
    if ((*attrib).vt == VT_UI4) {
      uint32_t a = (*attrib).ulVal;
      if (a & kAttribDirectory) e.is_dir = true;
      if (a & kAttribUnixExtension) {
        // The upper 16 bits hold the POSIX mode. 0x81A4 is 0100644, a regular file with 0644;
        // 0xA1FF is 0120777, which becomes a link.
        uint32_t mode = a >> 16;
        e.mode = mode & 07777;
        if ((mode & kModeTypeMask) == kModeLink) e.is_link = true;
        if ((mode & kModeTypeMask) == kModeDir) e.is_dir = true;
      }
    }
    // An item marked as both is treated as a folder, so GetStream and Finish agree on what it is.
    if (e.is_dir) e.is_link = false;
    if ((*mtime).vt == VT_FILETIME) e.mtime = (*mtime).filetime;
  }
  return entries;
}

VELNORA_LIBRARY_CALL void SetThreads(IInArchive* archive, uint32_t threads) {
  ComPtr<ISetProperties> props;
  // A reader without this interface keeps its own thread count; that is not an error.
  if (archive->QueryInterface(IID_ISetProperties, reinterpret_cast<void**>(props.Out())) != S_OK || !props.get()) return;
  const wchar_t* names[] = {L"mt"};
  PROPVARIANT values[1] = {};
  values[0].vt = VT_UI4;
  values[0].ulVal = threads;
  Check(props->SetProperties(names, values, 1), "setting the extraction threads");
}

}  // namespace

// Opens the archive, checks all names, chooses the thread count, and only then creates the folder
// and extracts. A refused name therefore leaves the disk untouched, while a failure during
// extraction leaves the files written so far.
VELNORA_LIBRARY_CALL ExtractStats ExtractArchive(const ArchiveLibrary& library, const fs::path& archive_path,
                                                 const fs::path& folder, const ExtractOptions& options) {
  const auto& api = library.api();
  std::FILE* file = platform::OpenStdioFile(archive_path, "rb");
  if (!file) throw ArchiveError(LastFileError(), "cannot open archive " + archive_path.string());
  // Declared before the archive pointer and so destroyed after it: InFileStream only borrows the
  // FILE, which must stay open until the reader has let go of it.
  struct FileCloser {
    std::FILE* f;
    ~FileCloser() { std::fclose(f); }
  } closer{file};
  // The buffer has to be set before the first read or seek on the stream. It holds 64 KiB.
  std::setvbuf(file, nullptr, _IOFBF, 1 << 16);

  ComPtr<IInArchive> archive;
  Check(api.create_object(&CLSID_Format7z, &IID_IInArchive, reinterpret_cast<void**>(archive.Out())),
        "creating the 7z reader");

  auto* stream = new InFileStream(file);
  auto* open_callback = new OpenCallback();
  // The signature may lie up to 4 MiB into the file, so an archive behind a prefix still opens;
  // LargestDecoderBlock adds that offset.
  const uint64_t max_check_start = 1 << 22;
  HRESULT hr = archive->Open(stream, &max_check_start, open_callback);
  // Gives up the reference from new; the reader holds its own for as long as it needs the stream.
  stream->Release();
  open_callback->Release();
  // S_FALSE is a success code by its sign, so it is singled out before the general check.
  if (hr == S_FALSE) throw ArchiveError(kArchiveNotAnArchive, "not a 7z archive: " + archive_path.string());
  Check(hr, "opening the archive");

  // Closes the archive on each way out from here on, including the exceptions below, and before
  // the reader is released and the file closed.
  struct Closer {
    IInArchive* a;
    VELNORA_LIBRARY_CALL ~Closer() { a->Close(); }
  } close_archive{archive.get()};

  std::vector<Entry> entries = ReadEntries(api, archive.get());

  // The decoder takes its thread count when it starts, so it can be set
  // once the block sizes are known.
  ExtractStats stats;
  // Moves the position of the same FILE the reader uses, so it must not run while Extract is
  // working.
  stats.largest_block = LargestDecoderBlock(api, archive.get(), file);
  stats.threads = options.threads ? options.threads
                                  : ExtractionThreads(stats.largest_block, options.cores, options.memory_budget);
  SetThreads(archive.get(), stats.threads);

  std::error_code ec;
  fs::create_directories(folder, ec);
  // Whether the folder is there decides, not the return value above, which is also false for a
  // folder that already existed.
  if (!fs::is_directory(folder)) {
    throw ArchiveError(HresultFromWin32(platform::ErrnoToWinError(ec.value())),
                       "cannot create folder " + folder.string());
  }

  auto* callback = new ExtractCallback(folder, entries);
  // No index list together with a count of 0xFFFFFFFF asks the library for all items.
  hr = archive->Extract(nullptr, static_cast<uint32_t>(-1), kExtract, callback);
  // After an aborted run no links are made and no folder attributes set.
  if (hr == S_OK) callback->Finish();
  // Copied out first, because the Release below may destroy the callback.
  std::optional<ArchiveError> failure = callback->failure();
  callback->Release();
  // Thrown before hr is checked, otherwise the caller would see only the E_ABORT that the callback
  // returned instead of its cause.
  if (failure) throw *failure;
  Check(hr, "extracting the archive");
  return stats;
}

ExtractStats ExtractArchive(const ArchiveLibrary& library, const fs::path& archive, const fs::path& folder,
                            uint32_t threads) {
  ExtractOptions options;
  // A 0 passes through unchanged and leads to ExtractionThreads with the default budget and this
  // machine's cores.
  options.threads = threads;
  return ExtractArchive(library, archive, folder, options);
}

}  // namespace common
