// The archive operations over the 7-Zip library that the installer writes
// out of its resources: load the library from a file, extract every entry of
// a 7z archive into a folder, and create a 7z archive from a list of files
// (LZMA2). Failures are thrown as ArchiveError; callers catch it at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace common {

// A failure of the archive library or of the wrapper around it.
// code(): the library's HRESULT (negative, e.g. 0x80004005 E_FAIL), 1 when a
// file is not a 7z archive, the library's per-item result for damaged data
// (2 data error, 3 CRC error, 5 unexpected end, 8 headers error, ...), or an
// HRESULT built from a Windows error number for file-system failures and
// refused entries (0x80070005 access denied for an entry that would land
// outside the extraction folder).
class ArchiveError : public std::runtime_error {
 public:
  ArchiveError(int32_t code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int32_t code() const { return code_; }

 private:
  int32_t code_;
};

// Per-item results of the library, as ArchiveError codes.
constexpr int32_t kArchiveNotAnArchive = 1;
constexpr int32_t kArchiveDataError = 2;
constexpr int32_t kArchiveCrcError = 3;
constexpr int32_t kArchiveUnexpectedEnd = 5;
constexpr int32_t kArchiveHeadersError = 8;
// An entry that would be written outside the extraction folder.
constexpr int32_t kArchiveUnsafeEntry = static_cast<int32_t>(0x80070005);

// The loaded 7-Zip library. Safe to share between threads once loaded.
class ArchiveLibrary {
 public:
  // Loads the library from a host path; throws ArchiveError when the file
  // cannot be loaded or lacks the entries the wrapper needs.
  explicit ArchiveLibrary(const std::filesystem::path& library_file);
  ~ArchiveLibrary();
  ArchiveLibrary(const ArchiveLibrary&) = delete;
  ArchiveLibrary& operator=(const ArchiveLibrary&) = delete;

  struct Api;
  const Api& api() const { return *api_; }

 private:
  std::unique_ptr<Api> api_;
};

// Memory the extraction's decoder may use. The multithreaded LZMA2 decoder
// holds one block packed and unpacked per thread, and a little state of its
// own beside them.
constexpr uint64_t kExtractMemoryBudget = 64ull << 20;

// Decoder threads for an archive whose largest block is block_size bytes:
// as many as the cores (0: those this process may run on) while
// threads x (2 x block size + a reserve for that state) stays within the
// budget; one thread otherwise.
uint32_t ExtractionThreads(uint64_t block_size, uint32_t cores = 0, uint64_t budget = kExtractMemoryBudget);

struct ExtractOptions {
  uint32_t threads = 0;  // 0: ExtractionThreads of the archive's largest block
  uint64_t memory_budget = kExtractMemoryBudget;
  uint32_t cores = 0;  // 0: this machine's
};

struct ExtractStats {
  uint64_t largest_block = 0;  // unpacked bytes between two dictionary resets
  uint32_t threads = 0;        // decoder threads used
};

// Extracts every entry of a 7z archive into folder (created when missing),
// restoring the POSIX permission bits the archive carries (without set-id
// bits) and the modification times. Entries that would land outside the
// folder (absolute names, drive names, "..", links that point out of it)
// make the whole archive fail before anything of it is written; links are
// made last.
ExtractStats ExtractArchive(const ArchiveLibrary& library, const std::filesystem::path& archive,
                            const std::filesystem::path& folder, const ExtractOptions& options = {});
// The same with a fixed thread count (0: from the memory budget).
ExtractStats ExtractArchive(const ArchiveLibrary& library, const std::filesystem::path& archive,
                            const std::filesystem::path& folder, uint32_t threads);

// One file to put into an archive and the name it gets there ("/"-separated;
// folders in the name are created on extraction).
struct ArchiveInput {
  std::filesystem::path source;
  std::string name;
};

struct CompressOptions {
  uint32_t threads = 0;          // 0: library default (all cores)
  int level = -1;                // -1: library default
  uint64_t lzma2_block_size = 0; // LZMA2 block (chunk) size in bytes; 0: default.
                                 // Independent blocks let extraction use several cores.
  uint64_t solid_block_size = 0; // bytes per solid block; 0: library default
};

// Creates (or overwrites) a 7z archive holding the given files, LZMA2,
// storing each file's POSIX mode and modification time. Symbolic links are
// stored as links.
void CreateArchive(const ArchiveLibrary& library, const std::vector<ArchiveInput>& files,
                   const std::filesystem::path& archive, const CompressOptions& options = {});

// The same with each file stored under its own file name.
void CreateArchive(const ArchiveLibrary& library, const std::vector<std::filesystem::path>& files,
                   const std::filesystem::path& archive, const CompressOptions& options = {});

}  // namespace common
