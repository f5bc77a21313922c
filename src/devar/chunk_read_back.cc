#include "devar/chunk_read_back.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "devar/chunk_digests.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace devar {
namespace {

// Why two workers that each read and digest whole chunks: a chunk is
// digested by the processor that just copied it from the system, while it is
// still in that processor's cache, and the two copies from the page cache run
// side by side; with the file in memory the check then takes less time than
// one thread's plain read of the file, and with the file on the disk one
// worker's digest runs while the other waits for the device. A reader thread
// handing chunks to a digesting one instead moves every chunk between
// processors' caches and waits on every hand-over, which made it slower than
// one thread doing both. More workers than two gain little over the memory's
// speed and take processors from the download that starts next.
constexpr int kWorkers = 2;

class Workers {
 public:
  Workers(TargetFile& file, const StopEvent& stop, std::vector<ChunkReadBack>& chunks)
      : file_(file), stop_(stop), chunks_(chunks) {}

  // One worker: its own read-only handle of the file (the reads then need no
  // lock and, on Windows, are not queued behind each other on one handle),
  // or the download's handle when no other can be opened.
  void Run() {
    const platform::PageBuffer buffer(static_cast<size_t>(kChunkSize));
    if (!buffer.data()) {
      failed_ = true;
      return;
    }
    platform::File own;
    const bool have_own = own.Open(platform::HostPath(file_.path()), false) == platform::kErrorSuccess;
    for (size_t i; (i = next_.fetch_add(1)) < chunks_.size();) {
      if (failed_ || stop_.IsSet()) {
        failed_ = true;
        return;
      }
      ChunkReadBack& c = chunks_[i];
      const auto size = static_cast<size_t>(c.size);
      const int64_t n = have_own ? own.ReadAt(c.at, buffer.data(), size) : file_.Read(c.at, buffer.data(), size);
      if (n != c.size) continue;
      c.readable = true;
      c.digest = ChunkDigest(buffer.data(), size);
      if (c.keep_bytes) c.bytes.assign(buffer.data(), size);
    }
  }

  bool failed() const { return failed_; }

 private:
  TargetFile& file_;
  const StopEvent& stop_;
  std::vector<ChunkReadBack>& chunks_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
};

}  // namespace

bool ReadBackChunks(TargetFile& file, const StopEvent& stop, std::vector<ChunkReadBack>* chunks) {
  for (ChunkReadBack& c : *chunks) {
    c.readable = false;
    c.digest = 0;
    c.bytes.clear();
  }
  Workers workers(file, stop, *chunks);
  std::thread helpers[kWorkers - 1];
  for (std::thread& t : helpers) {
    if (chunks->size() < 2) break;
    try {
      t = std::thread([&workers] { workers.Run(); });
    } catch (const std::system_error&) {
      break;  // no thread to spare: this one reads them all
    }
  }
  workers.Run();
  for (std::thread& t : helpers) {
    if (t.joinable()) t.join();
  }
  return !workers.failed();
}

}  // namespace devar
