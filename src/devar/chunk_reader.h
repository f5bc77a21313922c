// Reads a list of chunks of the temporary file in order on its own thread
// ("devar-check-read"), a few chunks ahead of the caller, so that a resumed
// download's check digests one chunk while the disk reads the next: the
// check costs about one read of the file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "devar/target_file.h"

namespace devar {

class ChunkReader {
 public:
  struct Chunk {
    int64_t at;
    int64_t size;  // at most kChunkSize
  };
  ChunkReader(TargetFile& file, std::vector<Chunk> chunks);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // The bytes of the next chunk of the list, or null when they could not be
  // read; valid until the next call.
  const char* Next();

 private:
  static constexpr int kAhead = 4;
  void ReadAll();

  TargetFile& file_;
  const std::vector<Chunk> chunks_;
  std::vector<std::vector<char>> buffers_;  // chunk i goes into buffers_[i % kAhead]
  std::vector<char> read_ok_;               // per buffer
  std::mutex mu_;  // guards read_, taken_, quit_ and read_ok_
  std::condition_variable cv_;
  size_t read_ = 0;   // chunks read so far
  size_t taken_ = 0;  // chunks handed to the caller (the last one may still be in use)
  bool quit_ = false;
  std::thread reader_;
};

}  // namespace devar
