// How much memory the multithreaded LZMA2 decoder needs for an archive, and
// the thread count that keeps it within a budget. The decoder hands each
// thread one block (the data between two dictionary resets) and holds it
// packed and unpacked, so the need grows with block size times threads.

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "common/archive/archive_internal.h"
#include "platform/machine_facts.h"

namespace common {

using namespace sevenzip;
using namespace archive_detail;

namespace {

// A decoder thread's own state beside its two blocks, with a margin: with 8
// MiB blocks the library holds about a quarter of a MiB per thread, plus less
// than half a MiB in all.
constexpr uint64_t kDecoderThreadReserve = 1ull << 20;

// The start header before the first packed stream.
constexpr uint64_t kStartHeaderSize = 32;

struct Folder {
  uint64_t unpacked = 0;
  uint64_t packed = 0;
  std::string method;
};

// True for coders whose only packed stream is LZMA2 output ("LZMA2:24",
// "BCJ LZMA2:24", "Delta:4 LZMA2:24"); two-stream filters (BCJ2) and other
// codecs are judged by their unpacked size.
bool SingleLzma2Stream(const std::string& method) {
  std::istringstream in(method);
  std::string word, last;
  int lzma = 0;
  while (in >> word) {
    if (word == "BCJ2") return false;
    if (word.rfind("LZMA", 0) == 0) ++lzma;
    last = word;
  }
  return lzma == 1 && (last == "LZMA2" || last.rfind("LZMA2:", 0) == 0);
}

// Walks the chunk headers of one LZMA2 stream; the largest unpacked run
// between dictionary resets, or nothing when the stream does not parse.
std::optional<uint64_t> ScanLzma2Stream(std::FILE* file, uint64_t offset, uint64_t size) {
  uint64_t pos = 0, block = 0, largest = 0;
  bool first = true;
  while (pos < size) {
    unsigned char h[6];
    if (std::fseek(file, static_cast<long>(offset + pos), SEEK_SET) != 0) return std::nullopt;
    const size_t got = std::fread(h, 1, std::min<uint64_t>(sizeof h, size - pos), file);
    if (got < 1) return std::nullopt;
    const unsigned c = h[0];
    if (c == 0x00) break;  // end marker
    uint64_t unpacked = 0, packed = 0, header = 0;
    bool reset = false;
    if (c == 0x01 || c == 0x02) {  // stored chunk, with or without a dictionary reset
      if (got < 3) return std::nullopt;
      unpacked = packed = (uint64_t{h[1]} << 8 | h[2]) + 1;
      header = 3;
      reset = c == 0x01;
    } else if (c >= 0x80) {  // LZMA chunk
      if (got < 5) return std::nullopt;
      unpacked = ((uint64_t{c} & 0x1F) << 16 | uint64_t{h[1]} << 8 | h[2]) + 1;
      packed = (uint64_t{h[3]} << 8 | h[4]) + 1;
      header = ((c >> 5) & 3) >= 2 ? 6 : 5;
      reset = c >= 0xE0;
    } else {
      return std::nullopt;
    }
    if (first && !reset) return std::nullopt;  // not where a stream starts
    first = false;
    if (reset) {
      largest = std::max(largest, block);
      block = 0;
    }
    block += unpacked;
    pos += header + packed;
  }
  if (first) return std::nullopt;
  return std::max(largest, block);
}

}  // namespace

namespace archive_detail {

VELNORA_LIBRARY_CALL uint64_t LargestDecoderBlock(const ArchiveLibrary::Api& api, IInArchive* archive,
                                                  std::FILE* file) {
  uint32_t count = 0;
  if (archive->GetNumberOfItems(&count) != S_OK) return 0;
  std::map<uint32_t, Folder> folders;  // packed streams lie in folder order
  for (uint32_t i = 0; i < count; ++i) {
    Variant block(api), size(api), packed(api), method(api);
    archive->GetProperty(i, kpidBlock, block.get());
    if ((*block).vt != VT_UI4) continue;  // empty files and folders have none
    Folder& f = folders[(*block).ulVal];
    archive->GetProperty(i, kpidSize, size.get());
    archive->GetProperty(i, kpidPackSize, packed.get());
    archive->GetProperty(i, kpidMethod, method.get());
    if ((*size).vt == VT_UI8) f.unpacked += (*size).uhVal;
    if ((*packed).vt == VT_UI8) f.packed = std::max(f.packed, (*packed).uhVal);
    if (f.method.empty() && (*method).vt == VT_BSTR) f.method = Utf8FromWide((*method).bstrVal);
  }
  Variant start(api);
  archive->GetArchiveProperty(kpidOffset, start.get());
  uint64_t offset = kStartHeaderSize + ((*start).vt == VT_UI8 ? (*start).uhVal : 0);
  uint64_t largest = 0;
  for (const auto& [index, f] : folders) {
    std::optional<uint64_t> block;
    if (SingleLzma2Stream(f.method)) block = ScanLzma2Stream(file, offset, f.packed);
    largest = std::max(largest, block.value_or(f.unpacked));
    offset += f.packed;
  }
  return largest;
}

}  // namespace archive_detail

uint32_t ExtractionThreads(uint64_t block_size, uint32_t cores, uint64_t budget) {
  if (cores == 0) cores = platform::ProcessorsAvailable();
  // The block size comes from the package's headers: one beyond the budget
  // gets one thread before it can overflow the product below.
  if (block_size >= budget) return 1;
  const uint64_t per_thread = 2 * block_size + kDecoderThreadReserve;
  return static_cast<uint32_t>(std::clamp<uint64_t>(budget / per_thread, 1, cores));
}

}  // namespace common
