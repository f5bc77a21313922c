/*
 * Writes blocks at their offsets into an existing file and has them synced to the device while
 * writing goes on. Operations on the open file run under mu_, while sync_mu_ covers just the two
 * flags shared with the helper thread. The helper never takes mu_, so it can be joined while mu_
 * is held. Open must come before Write; Close and Rename end the helper before they close the
 * handle.
 */
#include "devar/target_file.h"

#include <system_error>

#include "platform/error.h"
#include "platform/paths.h"

namespace devar {

TargetFile::TargetFile(std::string path) : path_(std::move(path)) {}

TargetFile::~TargetFile() { Close(); }

bool TargetFile::Open() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (file_.is_open()) return false;
  last_error_ = file_.Open(platform::HostPath(path_), true);
  position_ = 0;
  return file_.is_open();
}

void TargetFile::Close() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  StopBackgroundSync();
  file_.Close();
}

bool TargetFile::IsOpen() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return file_.is_open();
}

int64_t TargetFile::Write(int64_t offset, const char* data, size_t size) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!file_.is_open() || size == 0 || offset < 0) return 0;
  const int64_t n = file_.WriteAt(offset, data, size);
  if (n <= 0) {
    last_error_ = file_.last_error();
    return 0;
  }
  position_ = offset + n;
  // Written blocks go to the device in the background: the periodic and the
  // final sync then wait for little.
  file_.StartWriteback(offset, n);
  RequestBackgroundSync(n);
  return n;
}

// Called by Write with mu_ held, which is what guards unsynced_ and syncer_. With 1 MiB blocks,
// the 64th write is the first to ask for a sync.
void TargetFile::RequestBackgroundSync(int64_t written) {
  unsynced_ += written;
  if (unsynced_ < kBackgroundSyncBytes) return;
  unsynced_ = 0;
  if (!syncer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(sync_mu_);
      // An earlier stop leaves the flag true, and a new helper would then exit at once.
      sync_quit_ = false;
    }
    try {
      syncer_ = std::thread([this] { BackgroundSyncLoop(); });
    } catch (const std::system_error&) {
      return;  // no thread to spare: the periodic and final syncs do it all
    }
  }
  std::lock_guard<std::mutex> lock(sync_mu_);
  // A flag and not a count: requests made during a running sync merge into one further sync.
  sync_wanted_ = true;
  sync_cv_.notify_one();
}

void TargetFile::BackgroundSyncLoop() {
  // Its own handle: syncing any handle of the file puts all its data on the
  // device, and the writers' handle stays theirs alone.
  platform::File file;
  if (file.Open(platform::HostPath(path_), false) != platform::kErrorSuccess) return;
  std::unique_lock<std::mutex> lock(sync_mu_);
  for (;;) {
    sync_cv_.wait(lock, [this] { return sync_wanted_ || sync_quit_; });
    if (sync_quit_) return;
    // Cleared before the sync starts, so that a request arriving during it is kept for another
    // round.
    sync_wanted_ = false;
    // Writers take sync_mu_ to ask for a sync, so holding it here would stall them for the whole
    // device flush.
    lock.unlock();
    file.SyncData();
    lock.lock();
  }
}

void TargetFile::StopBackgroundSync() {
  if (!syncer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(sync_mu_);
    sync_quit_ = true;
    sync_wanted_ = false;
  }
  sync_cv_.notify_one();
  // Joining makes syncer_ not joinable, which lets a later write after reopening start a fresh
  // helper.
  syncer_.join();
  unsynced_ = 0;
}

int64_t TargetFile::Read(int64_t offset, char* data, size_t size) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return file_.ReadAt(offset, data, size);
}

int64_t TargetFile::Length() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return file_.Length();
}

bool TargetFile::Sync() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return file_.is_open() && file_.SyncData();
}

// The file stays closed whether or not the move succeeds, and path_ keeps the old name.
bool TargetFile::Rename(const std::string& new_path) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  StopBackgroundSync();
  file_.Close();
  last_error_ = platform::MoveFileReplace(platform::HostPath(path_), platform::HostPath(new_path));
  return last_error_ == platform::kErrorSuccess;
}

bool CreatePreSizedFile(const std::string& path, int64_t size, long* error) {
  *error = platform::CreateSizedFile(platform::HostPath(path), size);
  return *error == platform::kErrorSuccess;
}

}  // namespace devar
