// The install configuration the distribution step appends to the end of the
// installer file, after everything the build produced. Layout of the last
// 40 + N bytes (integers little-endian):
//
//   -(40+N)  N   JSON text (UTF-8), then zero bytes up to N; the text ends
//                at the first zero byte; N counts the padding
//   -40      2   magic 0x0EF4
//   -38      4   N, size of the JSON area, never 0
//   -34      32  MD5 of all N bytes of the JSON area, 32 hex characters
//                (written upper case, compared ignoring case)
//   -2       1   zero byte ending the digest text
//   -1       1   ignored by the reader; the writer puts 0x01
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace global_config {

struct InstallConfigTrailer {
  static constexpr uint16_t kMagic = 0x0EF4;
  static constexpr size_t kFooterSize = 40;
  static constexpr size_t kDigestOffset = 6;  // within the footer
  static constexpr size_t kDigestSize = 32;
};

// The bytes to append: the JSON text, `padding` zero bytes, the footer.
std::vector<uint8_t> BuildInstallConfigTrailer(std::string_view json, size_t padding);

// Upper-case hexadecimal MD5 of bytes.
std::string Md5HexUpper(const void* data, size_t size);

}  // namespace global_config
