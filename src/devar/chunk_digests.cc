/*
 * Cuts a byte stream into chunks of kChunkSize and keeps one XXH3 64-bit digest for each. Add
 * feeds a single streaming state and moves its digest to complete_ whenever a chunk fills up.
 * Between calls fill_ stays below kChunkSize and equals the number of bytes the state has taken
 * in.
 */
#include "devar/chunk_digests.h"

#include <xxhash.h>
#if defined(__x86_64__) && !defined(XXH_INLINE_ALL)
// The shared library's entry points that pick the widest vector unit of this
// processor at run time (several times faster than its baseline SSE2). A
// header-only build (XXH_INLINE_ALL) compiles the baseline in.
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <cstdio>

namespace devar {

uint64_t ChunkDigest(const char* data, size_t size) { return XXH3_64bits(data, size); }

std::string ChunkDigestHex(uint64_t digest) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
  return text;
}

std::optional<uint64_t> ParseChunkDigestHex(const std::string& text) {
  if (text.size() != 16) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // Sixteen digits of four bits fill the value exactly, so nothing is shifted out: "1f" at the
    // end adds 1, then 1 * 16 + 15 = 31.
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

struct ChunkDigests::State {
  State() : xxh(XXH3_createState()) { XXH3_64bits_reset(xxh); }
  ~State() { XXH3_freeState(xxh); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  XXH3_state_t* xxh;
};

ChunkDigests::ChunkDigests() : state_(std::make_unique<State>()) {}
ChunkDigests::~ChunkDigests() = default;
ChunkDigests::ChunkDigests(ChunkDigests&&) noexcept = default;
ChunkDigests& ChunkDigests::operator=(ChunkDigests&&) noexcept = default;

void ChunkDigests::Add(const char* data, size_t size) {
  while (size > 0) {
    // With a chunk size of 8 and 6 bytes held, adding 5 takes 2, closes the chunk, then starts the
    // next with 3.
    const size_t take = std::min<size_t>(size, static_cast<size_t>(kChunkSize - fill_));
    XXH3_64bits_update(state_->xxh, data, take);
    fill_ += static_cast<int64_t>(take);
    data += take;
    size -= take;
    if (fill_ == kChunkSize) {
      complete_.push_back(XXH3_64bits_digest(state_->xxh));
      XXH3_64bits_reset(state_->xxh);
      fill_ = 0;
    }
  }
}

void ChunkDigests::Reset() {
  complete_.clear();
  XXH3_64bits_reset(state_->xxh);
  fill_ = 0;
}

void ChunkDigests::Restore(std::vector<uint64_t> complete, const char* tail, size_t tail_size) {
  Reset();
  complete_ = std::move(complete);
  // A digest cannot be turned back into a running state, so the unfinished chunk's bytes are
  // hashed again.
  Add(tail, tail_size);
}

std::vector<uint64_t> ChunkDigests::All() const {
  std::vector<uint64_t> all = complete_;
  // Taking the digest leaves the state unchanged, so Add can carry on with the same chunk
  // afterwards.
  if (fill_ > 0) all.push_back(XXH3_64bits_digest(state_->xxh));
  return all;
}

}  // namespace devar
