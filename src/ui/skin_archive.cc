#include "ui/skin_archive.h"

#include <zip.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace ui {

SkinArchive& SkinArchive::Instance() {
  static SkinArchive archive;
  return archive;
}

SkinArchive::~SkinArchive() {
  if (zip_) zip_discard(zip_);
}

bool SkinArchive::Open(std::span<const uint8_t> bytes) {
  std::lock_guard lock(mu_);
  // The old zip is dropped before the new bytes are examined, so a failed Open leaves no skin
  // open.
  if (zip_) {
    zip_discard(zip_);
    zip_ = nullptr;
  }
  if (bytes.empty()) return false;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) {
    zip_error_fini(&error);
    return false;
  }
  zip_ = zip_open_from_source(src, ZIP_RDONLY, &error);
  // A successful open hands the source over to the zip; only after a failure is it still ours to
  // free.
  if (!zip_) zip_source_free(src);
  zip_error_fini(&error);
  return zip_ != nullptr;
}

bool SkinArchive::is_open() const {
  std::lock_guard lock(mu_);
  return zip_ != nullptr;
}

bool SkinArchive::HasEntry(std::string_view name) const {
  std::lock_guard lock(mu_);
  if (!zip_ || name.empty()) return false;
  return zip_name_locate(zip_, std::string(name).c_str(), 0) >= 0;
}

std::optional<std::string> SkinArchive::ReadEntry(std::string_view name) const {
  std::lock_guard lock(mu_);
  if (!zip_ || name.empty()) return std::nullopt;
  const std::string key(name);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(zip_, key.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  zip_file_t* f = zip_fopen(zip_, key.c_str(), 0);
  if (!f) return std::nullopt;
  std::string out(static_cast<size_t>(st.size), '\0');
  const zip_int64_t n = zip_fread(f, out.data(), out.size());
  zip_fclose(f);
  // A short read counts as a failure, so a caller gets the whole entry or nothing.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return std::nullopt;
  return out;
}

std::optional<std::string> SkinArchive::Read(std::string_view name) const {
  if (auto entry = ReadEntry(name)) return entry;
  if (name.empty()) return std::nullopt;
  const bool windows_path = name.size() > 2 && name[1] == ':';
  const std::filesystem::path path =
      windows_path ? platform::HostPath(name) : platform::HostPathFromText(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream data;
  data << in.rdbuf();
  return std::move(data).str();
}

std::string ScaledImageName(std::string_view name, double scale) {
  std::string base(name);
  if (scale == 1.0) return base;
  const auto dot = base.rfind('.');
  if (dot == std::string::npos) return base;
  // %g drops trailing zeros: 2.0 gives "@2x" and 1.25 gives "@1.25x".
  char factor[32];
  std::snprintf(factor, sizeof factor, "@%gx", scale);
  std::string scaled = base.substr(0, dot) + factor + base.substr(dot);
  return SkinArchive::Instance().HasEntry(scaled) ? scaled : base;
}

}  // namespace ui
