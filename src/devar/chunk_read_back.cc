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
// processors' caches and waits on every hand-over: it was no faster than one
// thread doing both, and often much slower. A third worker made the check of
// a file in memory faster still, but that of a file on the disk slower (more
// reads waiting on the device at once); two are kept.
//
// Both read through one handle: the system's read-ahead follows the reads of
// one open file, and on one handle the workers' reads together go through
// the file in order, so it streams the file as for a single reader. With a
// handle each, every handle saw every other chunk and the read-ahead broke
// the file into more, smaller requests (a third more, up to 2.5 times as
// many), and the check of a file not in memory was a tenth slower.
constexpr int kWorkers = 2;

class Workers {
 public:
  Workers(TargetFile& file, const StopEvent& stop, std::vector<ChunkReadBack>& chunks)
      : file_(file), stop_(stop), chunks_(chunks) {
    // A read-only handle of its own, so that the reads need not take the
    // download's file lock; the download's handle when none can be opened.
    shared_ok_ = shared_.Open(platform::HostPath(file_.path()), false) == platform::kErrorSuccess;
  }

  void Run() {
    const platform::PageBuffer buffer(static_cast<size_t>(kChunkSize));
    if (!buffer.data()) {
      failed_ = true;
      return;
    }
    for (size_t i; (i = next_.fetch_add(1)) < chunks_.size();) {
      if (failed_ || stop_.IsSet()) {
        failed_ = true;
        return;
      }
      ChunkReadBack& c = chunks_[i];
      const auto size = static_cast<size_t>(c.size);
      long error = 0;
      const int64_t n = shared_ok_ ? shared_.ReadAtShared(c.at, buffer.data(), size, &error)
                                   : file_.Read(c.at, buffer.data(), size);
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
  platform::File shared_;
  bool shared_ok_ = false;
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
