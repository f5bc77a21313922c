// The judge of archive entry names and link targets: the input is an entry
// name, then NUL, then a link target. A name it accepts must stay inside
// the extraction folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/archive/archive_entry_path.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  const size_t nul = text.find('\0');
  const std::string_view name = text.substr(0, nul);
  const std::string_view target = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
  const std::optional<std::filesystem::path> path = common::SafeEntryPath(name);
  if (!path) return 0;
  for (const auto& part : *path) {
    if (part == ".." || part.has_root_path() || part.empty()) {
      std::fprintf(stderr, "accepted entry name leaves the folder: %s\n", path->c_str());
      std::abort();
    }
  }
  common::LinkTargetInside(*path, target);
  return 0;
}
