// The skin: a zip archive held in memory (the installer's "ZIPRES" 102
// resource) from which layouts and pictures are read by their path inside
// the zip. A name the zip lacks is read as a file path instead (pictures
// downloaded at run time). Safe to use from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct zip;

namespace ui {

class SkinArchive {
 public:
  static SkinArchive& Instance();

  // Takes the zip bytes (not copied: they must outlive the archive, as a
  // module resource does). False when they are not a readable zip.
  bool Open(std::span<const uint8_t> zip);
  bool is_open() const;
  // The zip has the entry (no bytes are read).
  bool HasEntry(std::string_view name) const;
  // The entry's bytes, or nullopt when the zip has no such entry.
  std::optional<std::string> ReadEntry(std::string_view name) const;
  // The entry, else the file at that path (a Windows path is mapped to the
  // host), else nullopt.
  std::optional<std::string> Read(std::string_view name) const;

 private:
  SkinArchive() = default;
  ~SkinArchive();

  mutable std::mutex mu_;  // guards zip_ (libzip archives are not thread-safe)
  ::zip* zip_ = nullptr;
};

// The skin picture name drawn at a scale: "img/a.png" at 2 is
// "img/a@2x.png" when the skin has it, else the 1x name.
std::string ScaledImageName(std::string_view name, double scale);

}  // namespace ui
