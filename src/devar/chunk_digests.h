// Fast digests (XXH3, 64 bits) of a slice's bytes in fixed chunks of 1 MiB
// counted from the slice's begin, taken as the bytes go into the temporary
// file. The index records them beside each slice's count, so that a later
// run checks what it resumes and fetches a damaged chunk again alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devar {

inline constexpr int64_t kChunkSize = 1 << 20;
// The digest's name in the index; an index naming another (or none) has its
// chunks digested afresh from the file on resume.
inline constexpr char kChunkDigestName[] = "xxh3_64";

uint64_t ChunkDigest(const char* data, size_t size);
std::string ChunkDigestHex(uint64_t digest);
// Sixteen hexadecimal digits; nullopt otherwise.
std::optional<uint64_t> ParseChunkDigestHex(const std::string& text);

// The digests of a run of bytes fed in order: one per complete chunk, and
// the running one of the last, partial chunk.
class ChunkDigests {
 public:
  ChunkDigests();
  ~ChunkDigests();
  ChunkDigests(ChunkDigests&&) noexcept;
  ChunkDigests& operator=(ChunkDigests&&) noexcept;

  // Bytes that follow those fed so far.
  void Add(const char* data, size_t size);
  // Forgets everything fed.
  void Reset();
  // Starts over from recorded digests of complete chunks and the bytes of
  // the partial chunk after them (fewer than kChunkSize).
  void Restore(std::vector<uint64_t> complete, const char* tail, size_t tail_size);
  // Complete chunks, then the partial one when it holds bytes.
  std::vector<uint64_t> All() const;
  int64_t bytes() const { return static_cast<int64_t>(complete_.size()) * kChunkSize + fill_; }

 private:
  std::vector<uint64_t> complete_;
  struct State;  // the running digest of the partial chunk
  std::unique_ptr<State> state_;
  int64_t fill_ = 0;  // bytes of the partial chunk
};

}  // namespace devar
