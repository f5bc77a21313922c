#include "devar/chunk_reader.h"

#include "devar/chunk_digests.h"

namespace devar {

ChunkReader::ChunkReader(TargetFile& file, std::vector<Chunk> chunks)
    : file_(file),
      chunks_(std::move(chunks)),
      buffers_(kAhead, std::vector<char>(static_cast<size_t>(kChunkSize))),
      read_ok_(kAhead, 0),
      reader_([this] { ReadAll(); }) {}

ChunkReader::~ChunkReader() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  reader_.join();
}

void ChunkReader::ReadAll() {
  for (size_t i = 0; i < chunks_.size(); ++i) {
    {
      // Never over a buffer the caller has not finished with: chunk i
      // reuses the buffer of chunk i - kAhead, which is free once the caller
      // has taken chunk i - kAhead + 1.
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return quit_ || i < taken_ + kAhead - 1; });
      if (quit_) return;
    }
    std::vector<char>& buffer = buffers_[i % kAhead];
    const bool ok = file_.Read(chunks_[i].at, buffer.data(), static_cast<size_t>(chunks_[i].size)) == chunks_[i].size;
    {
      std::lock_guard<std::mutex> lock(mu_);
      read_ok_[i % kAhead] = ok;
      read_ = i + 1;
    }
    cv_.notify_all();
  }
}

const char* ChunkReader::Next() {
  std::unique_lock<std::mutex> lock(mu_);
  const size_t i = taken_++;
  cv_.notify_all();
  if (i >= chunks_.size()) return nullptr;
  cv_.wait(lock, [&] { return read_ > i; });
  return read_ok_[i % kAhead] ? buffers_[i % kAhead].data() : nullptr;
}

}  // namespace devar
