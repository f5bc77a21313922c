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

// Widens the stored number back to a handle with its sign, so the handle fits the int field and -1
// stays the invalid value.
HANDLE H(int fd) { return LongToHandle(fd); }

// In the system category the value is already a Windows error number; other categories are taken
// as errno values and converted.
long CodeOf(const std::error_code& ec) {
  return ec.category() == std::system_category() ? ec.value() : ErrnoToWinError(ec.value());
}

// Sharing read, write and delete lets others open, rename or delete the file while this handle is
// open.
HANDLE OpenHandle(const fs::path& path, DWORD access, DWORD disposition) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

File::~File() { Close(); }

long File::Open(const fs::path& path, bool writable) {
  Close();
  // OPEN_EXISTING never creates, so a missing file fails even when writable is set.
  HANDLE h = OpenHandle(path, GENERIC_READ | (writable ? GENERIC_WRITE : 0), OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return last_error_ = static_cast<long>(GetLastError());
  fd_ = HandleToLong(h);
  return last_error_ = kErrorSuccess;
}

long File::OpenForAppend(const fs::path& path) {
  Close();
  // Append access without general write access makes the system put each write at the end of the
  // file; OPEN_ALWAYS creates the file when missing.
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
    // WriteFile takes a 32-bit count, so large buffers go out in pieces of at most 1 GiB: 2.5 GiB
    // needs at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(H(fd_), p, chunk, &n, nullptr) || n == 0) {
      last_error_ = static_cast<long>(GetLastError());
      // A write that succeeds with zero bytes may leave no error code; without this, last_error_
      // would read as success.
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
  fd_ = -1;
}

// Each round passes its own offset, so the result does not depend on the handle's file position. A
// failure after some progress returns the bytes written so far and sets last_error_; -1 means none
// were written.
int64_t File::WriteAt(int64_t offset, const void* data, size_t size) {
  if (fd_ < 0 || offset < 0) return -1;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED ov{};
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    // The 64-bit offset is split into two 32-bit halves: 5 GiB is 0x140000000, which gives Offset
    // 0x40000000 and OffsetHigh 1.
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
      // With an OVERLAPPED offset, reading at the end fails with this code instead of returning
      // zero bytes. It is a normal end, so the count so far is returned and last_error_ is left
      // alone.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      last_error_ = static_cast<long>(GetLastError());
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<int64_t>(done);
}

// Returns -1 when closed or when the query fails, and does not touch last_error_.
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
  // Needs a handle with write access, so a file opened with writable false fails here.
  if (!FlushFileBuffers(H(fd_))) {
    last_error_ = static_cast<long>(GetLastError());
    return false;
  }
  return true;
}

// Existing content up to size is kept, because OPEN_ALWAYS does not truncate; a longer file loses
// its tail. Missing parent folders are created first.
long CreateSizedFile(const fs::path& path, int64_t size) {
  if (size < 0) return kErrorInvalidParameter;
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return CodeOf(ec);
  }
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

// Across volumes the system copies and then deletes the source. Write-through holds the return
// until the move has reached the disk.
long MoveFileReplace(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    return kErrorSuccess;
  return static_cast<long>(GetLastError());
}

// Fills and flushes a ".new" sibling, then moves it over path, so a failed write leaves the old
// content in place.
long ReplaceFileContent(const fs::path& path, const void* data, size_t size) {
  fs::path sibling = path;
  sibling += ".new";
  // Share mode 0 keeps others from opening the half-written sibling; CREATE_ALWAYS empties one
  // left from an earlier run.
  HANDLE h = CreateFileW(sibling.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<long>(GetLastError());
  const char* p = static_cast<const char*>(data);
  long result = kErrorSuccess;
  while (size > 0 && result == kErrorSuccess) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(h, p, chunk, &n, nullptr) || n == 0) {
      result = GetLastError() ? static_cast<long>(GetLastError()) : kErrorWriteFault;
    }
    p += n;
    size -= n;
  }
  if (result == kErrorSuccess && !FlushFileBuffers(h)) result = static_cast<long>(GetLastError());
  // The handle has to be closed before the delete or the move, since its share mode would block
  // both.
  CloseHandle(h);
  if (result != kErrorSuccess) {
    DeleteFileW(sibling.c_str());
    return result;
  }
  return MoveFileReplace(sibling, path);
}

PageBuffer::PageBuffer(size_t size) {
  // VirtualAlloc returns null on failure and for size 0, and size_ then stays 0 to match.
  // Committed pages start out zeroed.
  data_ = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  size_ = data_ ? size : 0;
}

PageBuffer::~PageBuffer() {
  // MEM_RELEASE requires a size of 0 and frees the whole reservation.
  if (data_) VirtualFree(data_, 0, MEM_RELEASE);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
  // Ownership moves, so the source is emptied to keep its destructor from freeing the same pages.
  other.data_ = nullptr;
  other.size_ = 0;
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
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
  // Widens the mode byte by byte, which is correct for ASCII modes such as "rb".
  const std::wstring wmode(mode, mode + strlen(mode));
  return _wfopen(path.c_str(), wmode.c_str());
}

// Tests access by really opening the file for both, then closing it. A folder gives false, because
// opening one needs a flag that OpenHandle does not pass.
bool CanReadWrite(const fs::path& path) {
  HANDLE h = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  HANDLE h = OpenHandle(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    // Callers read errno as on POSIX. Only denied access is told apart; other open failures are
    // reported as ENOENT.
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof(buf), &n, nullptr)) {
      CloseHandle(h);
      // Set after CloseHandle so that the caller sees the read error. Text gathered so far is
      // dropped.
      errno = EIO;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

}  // namespace platform
