#include "impl/run_record.h"

#include <utility>

namespace impl {

void RunRecord::SetStage(std::string stage) {
  std::lock_guard lock(mu_);
  snapshot_.stage = std::move(stage);
}

void RunRecord::SetComponents(std::vector<ComponentRecord> components) {
  std::lock_guard lock(mu_);
  for (ComponentRecord& c : components) {
    if (ComponentRecord* known = Find(c.name)) {
      c.source = known->source;
      c.digest_checked = known->digest_checked;
      c.download_seconds = known->download_seconds;
      c.install_seconds = known->install_seconds;
      c.downloader_result = known->downloader_result;
    }
  }
  snapshot_.components = std::move(components);
}

ComponentRecord* RunRecord::Find(const std::string& name) {
  for (ComponentRecord& c : snapshot_.components) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

void RunRecord::SetSource(const std::string& name, std::string source) {
  std::lock_guard lock(mu_);
  if (ComponentRecord* c = Find(name)) c->source = std::move(source);
}

void RunRecord::SetDigestChecked(const std::string& name, bool checked) {
  std::lock_guard lock(mu_);
  if (ComponentRecord* c = Find(name)) c->digest_checked = checked;
}

void RunRecord::AddDownloadSeconds(const std::string& name, double seconds) {
  std::lock_guard lock(mu_);
  if (ComponentRecord* c = Find(name)) c->download_seconds = c->download_seconds.value_or(0) + seconds;
  snapshot_.download.seconds += seconds;
}

void RunRecord::SetInstallSeconds(const std::string& name, double seconds) {
  std::lock_guard lock(mu_);
  if (ComponentRecord* c = Find(name)) c->install_seconds = seconds;
}

void RunRecord::SetDownloaderResult(const std::string& name, int32_t result) {
  std::lock_guard lock(mu_);
  if (ComponentRecord* c = Find(name)) c->downloader_result = result;
}

void RunRecord::AddReceivedBytes(uint64_t bytes) {
  std::lock_guard lock(mu_);
  snapshot_.download.bytes += bytes;
}

void RunRecord::SetConnections(int32_t connections) {
  std::lock_guard lock(mu_);
  snapshot_.download.connections = connections;
}

void RunRecord::AddRetry() {
  std::lock_guard lock(mu_);
  ++snapshot_.download.retries;
}

void RunRecord::AddResumedBytes(uint64_t bytes) {
  std::lock_guard lock(mu_);
  snapshot_.download.resumed_bytes += bytes;
}

void RunRecord::SetEndedByCancel(bool cancelled) {
  std::lock_guard lock(mu_);
  snapshot_.ended_by_cancel = cancelled;
}

RunSnapshot RunRecord::Snapshot() const {
  std::lock_guard lock(mu_);
  return snapshot_;
}

RunRecord& Record() {
  static RunRecord record;
  return record;
}

}  // namespace impl
