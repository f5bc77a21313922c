// The temporary file a download writes into: opened read-write at a known
// size, written at offsets by the slices under one lock, renamed to the
// target when complete. Paths are the installer's Windows paths.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/file.h"

namespace devar {

class TargetFile {
 public:
  static constexpr int64_t kBackgroundSyncBytes = 64 << 20;

  explicit TargetFile(std::string path);
  ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Opens the existing file for reading and writing; false when it was
  // already open or cannot be opened.
  bool Open();
  void Close();
  bool IsOpen();
  // Bytes written at offset (0 when closed, empty or the offset is negative).
  int64_t Write(int64_t offset, const char* data, size_t size);
  // Bytes read at offset; -1 on error.
  int64_t Read(int64_t offset, char* data, size_t size);
  // Length of the open file; -1 when closed.
  int64_t Length();
  // Puts written data on the device.
  bool Sync();
  // Closes the file and moves it over new_path (replacing it).
  bool Rename(const std::string& new_path);

  const std::string& path() const { return path_; }
  long last_error() const { return last_error_; }
  std::recursive_mutex& lock() { return mu_; }

 private:
  // Background data sync: every kBackgroundSyncBytes written, a helper thread
  // (started at the first such point) puts the file's data on the device
  // through its own handle while the slices go on writing, so the device
  // works alongside the download and the final sync finds little left.
  void RequestBackgroundSync(int64_t written);
  void StopBackgroundSync();
  void BackgroundSyncLoop();

  std::recursive_mutex mu_;  // guards every operation on file_ and position_
  int64_t position_ = 0;     // where the last write ended
  std::string path_;
  platform::File file_;
  long last_error_ = 0;

  int64_t unsynced_ = 0;  // bytes written since the last background sync was asked for (under mu_)
  std::thread syncer_;    // started and joined under mu_
  std::mutex sync_mu_;    // guards the two flags below
  std::condition_variable sync_cv_;
  bool sync_wanted_ = false;
  bool sync_quit_ = false;
};

// Creates the file at path with exactly size bytes (folders included); bytes
// already there within the size stay. On failure *error is the Windows error.
bool CreatePreSizedFile(const std::string& path, int64_t size, long* error);

}  // namespace devar
