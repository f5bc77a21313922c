// Files on Windows: CreateFileW handles (never inherited), overlapped
// positional I/O, SetEndOfFile for sized files, MoveFileExW with
// write-through, VirtualAlloc for page buffers. The handle lives in fd_
// (kernel handles carry 32 significant bits).
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/error.h"
#include "platform/stdio_file.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Widens the stored 32-bit value back into a handle; the open methods narrow it with HandleToLong.
HANDLE H(int fd) { return LongToHandle(fd); }

// A system-category code is already a Windows number, while another category is taken to carry an
// errno value that needs translating.
long CodeOf(const std::error_code& ec) {
  return ec.category() == std::system_category() ? ec.value() : ErrnoToWinError(ec.value());
}

// The share flags let others read, write, rename or delete the file while it is open here. The
// null security attributes keep the handle from being inherited.
HANDLE OpenHandle(const fs::path& path, DWORD access, DWORD disposition) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

File::~File() { Close(); }

// Closes the earlier file first. After a failed open fd_ stays -1, so the object counts as closed
// and can be used for another try.
long File::Open(const fs::path& path, bool writable) {
  Close();
  HANDLE h = OpenHandle(path, GENERIC_READ | (writable ? GENERIC_WRITE : 0), OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return last_error_ = static_cast<long>(GetLastError());
  fd_ = HandleToLong(h);
  return last_error_ = kErrorSuccess;
}

long File::OpenForAppend(const fs::path& path) {
  Close();
  // Append access without general write access makes the system place each write at the end of the
  // file. SYNCHRONIZE has to be asked for by name here, because synchronous I/O waits on the
  // handle and no GENERIC_ right brings it in.
  HANDLE h = OpenHandle(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return last_error_ = static_cast<long>(GetLastError());
  fd_ = HandleToLong(h);
  return last_error_ = kErrorSuccess;
}

bool File::Append(const void* data, size_t size) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD n = 0;
    // WriteFile takes a 32-bit count, so a request is cut into pieces of at most 1 GiB: 2.5 GiB
    // goes out as 1, 1 and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(H(fd_), p, chunk, &n, nullptr) || n == 0) {
      last_error_ = static_cast<long>(GetLastError());
      // A call that succeeds with 0 bytes may leave no error code, and last_error_ must not read
      // as success when false is returned.
      if (last_error_ == 0) last_error_ = kErrorWriteFault;
      return false;
    }
    p += n;
    size -= n;
  }
  return true;
}

void File::Close() {
  if (fd_ >= 0) CloseHandle(H(fd_));
  // The reset keeps a second Close, or the destructor, from closing a handle value that may have
  // been given out again.
  fd_ = -1;
}

// Gives the short count when a later piece fails and -1 when nothing was written; last_error_
// holds the reason in both cases.
int64_t File::WriteAt(int64_t offset, const void* data, size_t size) {
  if (fd_ < 0 || offset < 0) return -1;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED ov{};
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    // The 64-bit position is split into two halves: 5 GiB, or 5368709120, becomes OffsetHigh 1 and
    // Offset 1073741824.
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    if (!WriteFile(H(fd_), p + done, chunk, &n, &ov) || n == 0) {
      last_error_ = static_cast<long>(GetLastError());
      if (last_error_ == 0) last_error_ = kErrorWriteFault;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    done += n;
  }
  return static_cast<int64_t>(done);
}

int64_t File::ReadAt(int64_t offset, void* data, size_t size) {
  long error = kErrorSuccess;
  const int64_t n = ReadAtShared(offset, data, size, &error);
  // Stored on failure alone, so a good read does not clear an earlier error. Writing this member
  // is what makes ReadAt unfit for concurrent callers.
  if (error != kErrorSuccess) last_error_ = error;
  return n;
}

// ReadFile at an offset of its own (OVERLAPPED) on a synchronous handle:
// calls from several threads are each done whole, one after the other.
int64_t File::ReadAtShared(int64_t offset, void* data, size_t size, long* error) const {
  if (fd_ < 0 || offset < 0) return -1;
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED ov{};
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    if (!ReadFile(H(fd_), p + done, chunk, &n, &ov)) {
      // With an OVERLAPPED offset at or past the end, ReadFile fails with this code instead of
      // returning 0 bytes. It is the normal end of file, so the short count is returned and *error
      // stays unset.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      *error = static_cast<long>(GetLastError());
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<int64_t>(done);
}

int64_t File::Length() const {
  LARGE_INTEGER size;
  if (fd_ < 0 || !GetFileSizeEx(H(fd_), &size)) return -1;
  return size.QuadPart;
}

// Windows writes dirty pages back on its own schedule; there is no call to
// start it early without waiting.
void File::StartWriteback(int64_t, int64_t) {}

bool File::SyncData() {
  if (fd_ < 0) return false;
  // FlushFileBuffers needs write access, so this fails on a file opened with writable false.
  if (!FlushFileBuffers(H(fd_))) {
    last_error_ = static_cast<long>(GetLastError());
    return false;
  }
  return true;
}

long CreateSizedFile(const fs::path& path, int64_t size) {
  if (size < 0) return kErrorInvalidParameter;
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return CodeOf(ec);
  }
  // OPEN_ALWAYS keeps the content of an existing file. It then also sets the last error to
  // ERROR_ALREADY_EXISTS although it succeeded, so success is judged by the handle.
  HANDLE h = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return static_cast<long>(GetLastError());
  long result = kErrorSuccess;
  LARGE_INTEGER at;
  at.QuadPart = size;
  // SetEndOfFile allocates the blocks on NTFS, so later writes into the
  // middle do not fail for want of space.
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) result = static_cast<long>(GetLastError());
  CloseHandle(h);
  return result;
}

// The share mode is 0, so nobody else can open the new file before it has its size. Missing
// folders are not created, unlike in CreateSizedFile.
long CreateNewSizedFile(const fs::path& path, int64_t size) {
  if (size < 0) return kErrorInvalidParameter;
  // CREATE_NEW fails on any entry at the name; a reparse point there is
  // not followed either way.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Brings a taken name to the one code callers test for; other errors pass through unchanged.
    return error == ERROR_ALREADY_EXISTS ? kErrorFileExists : static_cast<long>(error);
  }
  long result = kErrorSuccess;
  LARGE_INTEGER at;
  at.QuadPart = size;
  // SetEndOfFile cuts or extends at the current file pointer, so the pointer has to be moved to
  // size first.
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) result = static_cast<long>(GetLastError());
  CloseHandle(h);
  return result;
}

// The copy flag lets the move cross volumes, where a plain rename fails. Write-through delays the
// return until the move has reached the disk.
long MoveFileReplace(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    return kErrorSuccess;
  return static_cast<long>(GetLastError());
}

long ReplaceFileContent(const fs::path& path, const void* data, size_t size) {
  fs::path sibling = path;
  sibling += ".new";
  // CREATE_ALWAYS empties a sibling left by an interrupted run, and share mode 0 keeps other
  // programs out while it is written.
  HANDLE h = CreateFileW(sibling.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<long>(GetLastError());
  const char* p = static_cast<const char*>(data);
  long result = kErrorSuccess;
  while (size > 0 && result == kErrorSuccess) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(h, p, chunk, &n, nullptr) || n == 0) {
      // A nonzero result ends the loop through its condition, so the pointer changes below do no
      // harm after a failure.
      result = GetLastError() ? static_cast<long>(GetLastError()) : kErrorWriteFault;
    }
    p += n;
    size -= n;
  }
  // The data must be on the device before the rename gives it the final name; otherwise a power
  // cut could leave path with missing content.
  if (result == kErrorSuccess && !FlushFileBuffers(h)) result = static_cast<long>(GetLastError());
  // The handle was opened without delete sharing, so the sibling can be neither deleted nor moved
  // until it is closed.
  CloseHandle(h);
  if (result != kErrorSuccess) {
    DeleteFileW(sibling.c_str());
    return result;
  }
  return MoveFileReplace(sibling, path);
}

PageBuffer::PageBuffer(size_t size) {
  // VirtualAlloc fails for size 0 as it does when memory runs out; both give null, and size_ is
  // then set to 0 to match.
  data_ = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  size_ = data_ ? size : 0;
}

PageBuffer::~PageBuffer() {
  // MEM_RELEASE requires a size of 0 and the exact base address that VirtualAlloc returned.
  if (data_) VirtualFree(data_, 0, MEM_RELEASE);
}

// Ownership moves by emptying the source; with two owners the same region would be released twice.
PageBuffer::PageBuffer(PageBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  // Without this check a self-move would release the memory and then keep pointing at it.
  if (this != &other) {
    if (data_) VirtualFree(data_, 0, MEM_RELEASE);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

std::FILE* OpenStdioFile(const fs::path& path, const char* mode) {
  // Widens the mode one character at a time, which suits plain ASCII modes such as "rb".
  const std::wstring wmode(mode, mode + strlen(mode));
  return _wfopen(path.c_str(), wmode.c_str());
}

bool CanReadWrite(const fs::path& path) {
  // Tries a real open, because access lists and other programs' share modes also decide.
  // OPEN_EXISTING ensures that the test creates nothing, and the answer holds just for this
  // moment.
  HANDLE h = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  HANDLE h = OpenHandle(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    // Callers read errno on both platforms, so the Windows code is reduced to two values: access
    // denied gives EACCES, anything else ENOENT.
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof(buf), &n, nullptr)) {
      CloseHandle(h);
      // Set after CloseHandle, so that nothing runs between storing the reason and returning.
      errno = EIO;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

namespace {

// The path the system resolved for an open handle (links followed).
std::wstring FinalPath(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    // When the path fits, n excludes the terminator and is below the buffer size. When it does
    // not, n is the size needed with the terminator: a 300-character path gives 301, the buffer
    // grows to 302, and the next call returns 300.
    if (n < buf.size()) return buf.substr(0, n);
    buf.resize(n + 1);
  }
}

// rel may name nothing but plain names below a folder.
bool PlainRelative(const fs::path& rel) {
  // "C:x" has a root name but no root directory and "\x" the reverse, so both tests are needed to
  // refuse paths that would leave the folder when joined.
  if (rel.empty() || rel.has_root_name() || rel.has_root_directory()) return false;
  // "sub\b.log" yields "sub" and "b.log" and passes. A trailing separator yields an empty last
  // part and is refused.
  for (const fs::path& part : rel)
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

}  // namespace

// Windows has no openat below a handle; instead the folder is held open
// (so it cannot be renamed or removed meanwhile), the file is opened without
// following a link at its own name, and the path the system resolved for
// the open file must be exactly the folder's own resolved path joined with
// rel: a link or junction anywhere below the folder resolves elsewhere.
bool CopyFileBelow(const fs::path& folder, const fs::path& rel, const fs::path& dest, uint64_t limit) {
  if (!PlainRelative(rel)) return false;
  // Leaving out FILE_SHARE_DELETE is what pins the folder. FILE_FLAG_BACKUP_SEMANTICS is required
  // to open a folder at all.
  HANDLE dir = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  // Normalizing turns "sub/b.log" into "sub\b.log", the form in which the system reports paths.
  const std::wstring expected = FinalPath(dir) + L"\\" + rel.lexically_normal().make_preferred().wstring();
  // Sharing for reading alone keeps others from writing, renaming or deleting the file while it is
  // copied. If the name is itself a link, the link is opened and the attribute test below refuses
  // it.
  HANDLE in = CreateFileW((folder / rel).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  // The tests run left to right, so nothing queries an invalid handle. The name comparison ignores
  // case, so "A.LOG" still matches a file stored as "a.log".
  bool ok = in != INVALID_HANDLE_VALUE && GetFileInformationByHandle(in, &info) &&
            !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) &&
            GetFileType(in) == FILE_TYPE_DISK &&
            ((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow) < limit &&
            CompareStringOrdinal(FinalPath(in).c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
  CloseHandle(dir);
  HANDLE out = INVALID_HANDLE_VALUE;
  if (ok) {
    // OPEN_ALWAYS leaves existing content untouched until the attributes show that dest is neither
    // a folder nor a link.
    out = CreateFileW(dest.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION out_info{};
    // A fresh handle stands at position 0, so SetEndOfFile empties the file once the other tests
    // have passed.
    ok = out != INVALID_HANDLE_VALUE && GetFileInformationByHandle(out, &out_info) &&
         !(out_info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
         SetEndOfFile(out);
  }
  uint64_t total = 0;
  char buf[1 << 16];
  while (ok) {
    DWORD n = 0;
    if (!ReadFile(in, buf, sizeof buf, &n, nullptr)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    total += n;
    DWORD written = 0;
    // The running total is held to the limit as well, before the chunk is written, so dest never
    // reaches limit bytes.
    ok = total < limit && WriteFile(out, buf, n, &written, nullptr) && written == n;  // it may grow while read
  }
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) {
    CloseHandle(out);
    // Deletion follows closing because the handle shares nothing.
    if (!ok) DeleteFileW(dest.c_str());
  }
  return ok;
}

}  // namespace platform
