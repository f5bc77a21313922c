// Files by host path with the few primitives the downloader needs that
// std::filesystem lacks: positional reads and writes, pre-sized creation,
// data sync, and a replacing move that survives a power cut. Errors are
// Windows system error numbers (platform/error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// An open file (read and write, or read only). Not copyable; closes on destruction.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file; kErrorSuccess or the error.
  long Open(const std::filesystem::path& path, bool writable);
  // OPEN_ALWAYS with FILE_APPEND_DATA: creates the file when missing; every
  // Append lands at its end. Like every file here the handle is not
  // inherited by programs this process starts.
  long OpenForAppend(const std::filesystem::path& path);
  // Writes all of data at the end of a file opened for appending.
  bool Append(const void* data, size_t size);
  void Close();
  bool is_open() const { return fd_ >= 0; }

  // Bytes written / read at offset (short only on error or end of file); -1 on error.
  int64_t WriteAt(int64_t offset, const void* data, size_t size);
  int64_t ReadAt(int64_t offset, void* data, size_t size);
  // The same read for several threads at once on one open file: it changes
  // nothing in this object; on error *error is set and -1 (or the bytes
  // read before it) returned.
  int64_t ReadAtShared(int64_t offset, void* data, size_t size, long* error) const;
  // Current length in bytes; -1 on error.
  int64_t Length() const;
  // Starts writing a range's dirty pages to the device without waiting, so
  // that a later SyncData finds little left to do.
  void StartWriteback(int64_t offset, int64_t size);
  // Writes the file's data to the device (fdatasync).
  bool SyncData();
  long last_error() const { return last_error_; }

 private:
  int fd_ = -1;
  long last_error_ = 0;
};

// OPEN_ALWAYS + SetEndOfFile: creates the file (and its missing folders) or
// keeps the existing one, gives it exactly size bytes (existing bytes within
// the size stay) and reserves the blocks when the file system can. Returns
// kErrorSuccess or the error.
long CreateSizedFile(const std::filesystem::path& path, int64_t size);

// CREATE_NEW + SetEndOfFile: makes a new file of exactly size bytes, its
// folder already there. Whatever is at the name (a file, a link, a
// reparse point) is never opened or followed: kErrorFileExists then.
long CreateNewSizedFile(const std::filesystem::path& path, int64_t size);

// MoveFileEx with MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED |
// MOVEFILE_WRITE_THROUGH: the file's data and the new name are on the device
// when this returns kErrorSuccess.
long MoveFileReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes a small file so that readers see either the old or the new content,
// never a mix: a sibling file is written, synced and renamed over path. The
// new content is on the device, under its name, when this returns success.
long ReplaceFileContent(const std::filesystem::path& path, const void* data, size_t size);

// Page-aligned memory for large I/O buffers, taken from and given back to
// the system directly (never kept by the heap after release).
class PageBuffer {
 public:
  PageBuffer() = default;
  explicit PageBuffer(size_t size);  // empty (data() null) when out of memory
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// True when the file exists and this process may read and write it.
bool CanReadWrite(const std::filesystem::path& path);

// The whole file, bytes as they are, read with plain reads; nullopt (errno
// says why) when it cannot be opened or a read fails: a folder, an I/O
// error, a /proc file of a process that ended meanwhile. Never an exception
// (a stream's buffer throws on a failed read whatever its exception mask).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// Copies the regular file at rel below folder into dest (created 0600 or
// emptied, never through a link), reading from the one descriptor whose type
// and size were checked. No link is followed below folder, so a file or
// folder swapped for a link by another user, even between a listing and
// the copy, is never copied. False when the file is not a regular file
// below folder, is limit bytes or larger, or a read or write fails.
bool CopyFileBelow(const std::filesystem::path& folder, const std::filesystem::path& rel,
                   const std::filesystem::path& dest, uint64_t limit);

}  // namespace platform
