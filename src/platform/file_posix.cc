/*
 * Implements the file primitives on Linux system calls, with errno turned into Windows error
 * numbers by LastError. File keeps one descriptor in fd_, where -1 means closed, and its reads and
 * writes loop until the full size is done, the file ends or an error comes. The two sized-file
 * creators differ in how they open and then share SizeAndClose. MoveFileReplace and
 * ReplaceFileContent put data on the device before the rename and sync the folder after it, and
 * that order is what makes them survive a power cut.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/error.h"
#include "platform/stdio_file.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Reads errno, so it has to run right after the failing call, before another call can change the
// value.
long LastError() { return ErrnoToWinError(errno); }

// A write may take part of the data: if 40000 of 65536 bytes go out, the next round sends the
// remaining 25536. A count of 0 is a failure, so the loop cannot spin.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Makes a rename or a new file in dir durable.
void SyncDirectory(const fs::path& dir) {
  // The parent path of a bare name such as "data.bin" is empty, and "." then stands for the
  // current folder that holds it.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

File::~File() { Close(); }

// An object can be reused: the earlier file is closed first, and after a failed open fd_ is -1, so
// is_open() is false.
long File::Open(const fs::path& path, bool writable) {
  Close();
  fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  last_error_ = fd_ < 0 ? LastError() : kErrorSuccess;
  return last_error_;
}

long File::OpenForAppend(const fs::path& path) {
  Close();
  // O_APPEND makes the kernel move to the end for each write, even when other writers extend the
  // file. On Linux pwrite also appends on such a descriptor whatever its offset, so WriteAt does
  // not suit a file opened here.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  last_error_ = fd_ < 0 ? LastError() : kErrorSuccess;
  return last_error_;
}

bool File::Append(const void* data, size_t size) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so a fixed code is stored instead.
      last_error_ = n < 0 ? LastError() : kErrorWriteFault;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Resetting fd_ makes a second Close harmless; otherwise it could close a descriptor number that
// has since been given to another file.
void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Each round resumes after the bytes already done: for 10 bytes at offset 100, a first write of 4
// is followed by 6 bytes at offset 104.
int64_t File::WriteAt(int64_t offset, const void* data, size_t size) {
  if (fd_ < 0 || offset < 0) return -1;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      last_error_ = n < 0 ? LastError() : kErrorWriteFault;
      // A failure after some progress returns the short count, so callers must compare it with
      // size and look at last_error() for the reason.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::ReadAt(int64_t offset, void* data, size_t size) {
  long error = kErrorSuccess;
  const int64_t n = ReadAtShared(offset, data, size, &error);
  // A successful read leaves last_error_ alone, so an older error can still be there. This store
  // is also why threads sharing the file use ReadAtShared.
  if (error != kErrorSuccess) last_error_ = error;
  return n;
}

int64_t File::ReadAtShared(int64_t offset, void* data, size_t size, long* error) const {
  if (fd_ < 0 || offset < 0) return -1;
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    // pread takes its own offset and leaves the descriptor's position untouched, so concurrent
    // readers do not disturb each other.
    const ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = LastError();
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    // End of file is no error: the count so far is returned, which is 0 when offset is at or past
    // the end.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::Length() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void File::StartWriteback(int64_t offset, int64_t size) {
  // The size check matters because sync_file_range takes a length of 0 to mean everything up to
  // the end of the file. The result is ignored, as this is a head start and SyncData still decides
  // whether the data is on the device.
  if (fd_ >= 0 && size > 0) ::sync_file_range(fd_, offset, size, SYNC_FILE_RANGE_WRITE);
}

bool File::SyncData() {
  if (fd_ < 0) return false;
  // fdatasync also writes the metadata needed to read the data back, such as a changed length, but
  // may skip timestamps.
  if (::fdatasync(fd_) != 0) {
    last_error_ = LastError();
    return false;
  }
  return true;
}

namespace {

// Gives an open file exactly size bytes and reserves its blocks; closes it.
long SizeAndClose(int fd, int64_t size) {
  // Takes over fd and closes it on success and failure alike, so callers must not use it
  // afterwards.
  long result = kErrorSuccess;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    result = LastError();
  } else if (size > 0) {
    // Reserve the blocks so that writes into the middle do not fail for want
    // of space later; file systems without the call simply skip it.
    const int rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    // Running out of space is the one reservation error reported.
    if (rc != 0 && errno == ENOSPC) result = LastError();
  }
  ::close(fd);
  return result;
}

}  // namespace

long CreateSizedFile(const fs::path& path, int64_t size) {
  if (size < 0) return kErrorInvalidParameter;
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return ErrnoToWinError(ec.value());
  }
  // Without O_TRUNC an existing file keeps its bytes until ftruncate cuts or extends it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return LastError();
  return SizeAndClose(fd, size);
}

long CreateNewSizedFile(const fs::path& path, int64_t size) {
  if (size < 0) return kErrorInvalidParameter;
  // O_EXCL fails on any entry at the name, a link (even a dangling one)
  // included; O_NOFOLLOW says the same for the last part outright.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? kErrorFileExists : LastError();
  return SizeAndClose(fd, size);
}

long MoveFileReplace(const fs::path& from, const fs::path& to) {
  // The data first, so the new name never points at blocks not yet written.
  if (const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fdatasync(fd);
    ::close(fd);
  }
  if (::rename(from.c_str(), to.c_str()) == 0) {
    SyncDirectory(to.parent_path());
    return kErrorSuccess;
  }
  // EXDEV means the two paths are on different file systems, where rename cannot work and a copy
  // has to do.
  if (errno != EXDEV) return LastError();
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return ErrnoToWinError(ec.value());
  if (const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fdatasync(fd);
    ::close(fd);
  }
  // The source goes last, so a failed copy leaves it in place.
  fs::remove(from, ec);
  SyncDirectory(to.parent_path());
  return kErrorSuccess;
}

long ReplaceFileContent(const fs::path& path, const void* data, size_t size) {
  fs::path sibling = path;
  // "state.json" becomes "state.json.new" in the same folder, which keeps the rename within one
  // directory.
  sibling += ".new";
  // O_TRUNC clears what an interrupted earlier run may have left in the sibling.
  const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return LastError();
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const long err = n < 0 ? LastError() : kErrorWriteFault;
      ::close(fd);
      ::unlink(sibling.c_str());
      return err;
    }
    done += static_cast<size_t>(n);
  }
  // Syncing after the rename instead could leave the final name on unwritten data after a power
  // cut.
  const bool synced = ::fdatasync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(sibling.c_str(), path.c_str()) != 0) {
    const long err = LastError();
    ::unlink(sibling.c_str());
    return err;
  }
  SyncDirectory(path.parent_path());
  return kErrorSuccess;
}

PageBuffer::PageBuffer(size_t size) {
  // mmap rejects a length of 0, so an empty buffer is made without asking.
  if (size == 0) return;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null.
  if (p == MAP_FAILED) return;
  data_ = static_cast<char*>(p);
  size_ = size;
}

PageBuffer::~PageBuffer() {
  if (data_) ::munmap(data_, size_);
}

// The source is emptied so that one object alone unmaps the memory.
PageBuffer::PageBuffer(PageBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

std::FILE* OpenStdioFile(const fs::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool CanReadWrite(const fs::path& path) { return ::access(path.c_str(), R_OK | W_OK) == 0; }

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    // Reading until 0 works for /proc files too, whose reported size is 0 although they have
    // content.
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // close may overwrite errno, which the caller needs to tell why the read failed.
      const int error = errno;
      close(fd);
      errno = error;
      return std::nullopt;
    }
  }
  close(fd);
  return text;
}

bool CopyFileBelow(const fs::path& folder, const fs::path& rel, const fs::path& dest, uint64_t limit) {
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  // No link anywhere below folder, nor a way out of it: whatever another
  // user swapped in since the listing, only a file below folder opens.
  struct open_how how {};
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the type check
  // below then refuses it.
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // A kernel without openat2 makes this fail, and the copy is refused rather than done with weaker
  // checks.
  const int in = static_cast<int>(::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how));
  ::close(dir);
  if (in < 0) return false;
  struct stat st {};
  // The limit itself is excluded: with limit 9, a 9-byte file is refused and an 8-byte one passes.
  bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < limit;
  // dest is opened after the source has passed, so a refused source leaves an existing dest as it
  // was.
  const int out = ok ? ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
  ok = ok && out >= 0;
  uint64_t total = 0;
  char buf[1 << 16];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    total += static_cast<uint64_t>(n);
    // With limit 100, chunks of 60 and 50 bytes make 110, and the copy stops before the second is
    // written.
    ok = total < limit && WriteAll(out, buf, static_cast<size_t>(n));  // it may grow while read
  }
  ::close(in);
  if (out >= 0) {
    ::close(out);
    // Removes a partial copy, so that dest never passes for a whole file.
    if (!ok) ::unlink(dest.c_str());
  }
  return ok;
}

}  // namespace platform
