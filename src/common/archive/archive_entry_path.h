// Where an archive entry may be written: turns an entry name into a path
// relative to the extraction folder, refusing names that would leave it,
// and checks link targets the same way.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace common {

// The relative path of an entry name, with "/" and "\" both taken as
// separators and empty or "." parts dropped. Nothing for names that are
// absolute, carry a drive ("C:"), contain ".." or are empty.
std::optional<std::filesystem::path> SafeEntryPath(std::string_view name);

// True when a link stored at the relative path `link` with the given target
// text resolves, by its text alone, to a place inside the folder: the target
// is relative and never climbs above the folder's root.
bool LinkTargetInside(const std::filesystem::path& link, std::string_view target);

}  // namespace common
