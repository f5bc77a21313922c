#include "devar/target_file.h"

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
  return n;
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

bool TargetFile::Rename(const std::string& new_path) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  file_.Close();
  last_error_ = platform::MoveFileReplace(platform::HostPath(path_), platform::HostPath(new_path));
  return last_error_ == platform::kErrorSuccess;
}

bool CreatePreSizedFile(const std::string& path, int64_t size, long* error) {
  *error = platform::CreateSizedFile(platform::HostPath(path), size);
  return *error == platform::kErrorSuccess;
}

}  // namespace devar
