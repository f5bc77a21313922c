// Reading the install configuration: the trailer of the installer's own file
// or the --from-source text, parsed into group A all or nothing.

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/hex.h"
#include "common/json_integer.h"
#include "common/logger.h"
#include "common/text.h"
#include "global_config/global_config.h"
#include "global_config/install_config_trailer.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace global_config {

// Writer and reader both call this, so the digests they compare have one form. The view is built
// with an explicit size, so zero bytes in the data are hashed too instead of ending it.
std::string Md5HexUpper(const void* data, size_t size) {
  const std::string digest = base::Md5(std::string_view(static_cast<const char*>(data), size));
  return base::HexUpper(digest.data(), digest.size());
}

std::vector<uint8_t> BuildInstallConfigTrailer(std::string_view json, size_t padding) {
  std::vector<uint8_t> out(json.begin(), json.end());
  out.resize(json.size() + padding, 0);
  // Taken after the padding and before the footer, so N and the digest cover the same bytes. For
  // 16 bytes of JSON and a padding of 8, N is 24 and the whole trailer 64 bytes.
  const uint32_t n = static_cast<uint32_t>(out.size());
  const std::string digest = Md5HexUpper(out.data(), out.size());
  const uint16_t magic = InstallConfigTrailer::kMagic;
  out.push_back(static_cast<uint8_t>(magic & 0xFF));
  out.push_back(static_cast<uint8_t>(magic >> 8));
  // Low byte first, matching the shifts in ReadInstallConfig: N = 24 is stored as 24, 0, 0, 0.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), digest.begin(), digest.end());
  out.push_back(0);
  out.push_back(1);
  return out;
}

void ReadInstallConfig(GlobalConfig& config, const std::string& host_path) {
  std::ifstream in(platform::HostPathFromText(host_path.empty() ? platform::ModuleHostPath() : host_path),
                   std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (!in || size < 0) {
    Log("GetFileSizeEx failed.");
    return;
  }
  char footer[InstallConfigTrailer::kFooterSize];
  if (size < static_cast<std::streamoff>(sizeof footer) ||
      !in.seekg(size - static_cast<std::streamoff>(sizeof footer)) || !in.read(footer, sizeof footer)) {
    Log("ReadFile read magic block failed.");
    return;
  }
  const auto byte = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(footer[i])); };
  const uint32_t magic = byte(0) | byte(1) << 8;
  const uint32_t n = byte(2) | byte(3) << 8 | byte(4) << 16 | byte(5) << 24;
  if (magic != InstallConfigTrailer::kMagic || n == 0) {
    Log("compare magic failed.");
    return;
  }
  // An N that reaches before the start of the file cannot be read; checking
  // first also keeps a forged huge N from allocating gigabytes.
  if (static_cast<std::streamoff>(n) > size - static_cast<std::streamoff>(sizeof footer)) {
    Log("ReadFile failed.");
    return;
  }
  std::string area(n, '\0');
  if (!in.seekg(size - static_cast<std::streamoff>(sizeof footer) - n) || !in.read(area.data(), n)) {
    Log("ReadFile failed.");
    return;
  }
  const std::string computed = Md5HexUpper(area.data(), area.size());
  const std::string stored(footer + InstallConfigTrailer::kDigestOffset,
                           strnlen(footer + InstallConfigTrailer::kDigestOffset,
                                   sizeof footer - InstallConfigTrailer::kDigestOffset));
  if (!base::EqualsIgnoreCase(computed, stored)) {
    Log("install json md5 mismatch");
    return;
  }
  config.install_source = area.substr(0, area.find('\0'));
  config.from_source = config.install_source;
}

namespace {

using nlohmann::json;

[[noreturn]] void TypeError(const char* key, const char* expected, const json& v) {
  throw std::runtime_error(fmt::format("type must be {}, but is {} (key \"{}\")", expected, v.type_name(), key));
}

[[noreturn]] void RangeError(const char* key) {
  throw std::runtime_error(fmt::format("number out of range (key \"{}\")", key));
}

// A JSON number as a whole number of type T; a fraction is cut off. A number
// T cannot hold makes the text invalid, whole or not: it never wraps.
template <typename T>
T Whole(const char* key, const json& v) {
  // The library does not count true and false as numbers, so a boolean is a type error here;
  // TakeFlag handles booleans before it calls this.
  if (!v.is_number()) TypeError(key, "number", v);
  try {
    return common::JsonInteger<T>(v, key);
  } catch (const json::out_of_range&) {
    RangeError(key);
  }
}

// An absent key leaves the field as it was. A key that is present with null is a type error, not
// an absent key.
void Take(const json& o, const char* key, uint64_t& field) {
  if (auto it = o.find(key); it != o.end()) field = Whole<uint64_t>(key, *it);
}
void Take(const json& o, const char* key, int32_t& field) {
  if (auto it = o.find(key); it != o.end()) field = Whole<int32_t>(key, *it);
}
// true becomes 1 and false 0; a number is stored as it is, so 2 stays 2.
void TakeFlag(const json& o, const char* key, int32_t& field) {
  if (auto it = o.find(key); it != o.end()) field = it->is_boolean() ? (it->get<bool>() ? 1 : 0) : Whole<int32_t>(key, *it);
}
void Take(const json& o, const char* key, std::string& field) {
  if (auto it = o.find(key); it != o.end()) {
    if (!it->is_string()) TypeError(key, "string", *it);
    field = it->get<std::string>();
  }
}
void Take(const json& o, const char* key, std::vector<std::string>& field) {
  if (auto it = o.find(key); it != o.end()) {
    if (!it->is_array()) TypeError(key, "array", *it);
    // Filled aside, so a wrong element throws before field has changed.
    std::vector<std::string> list;
    for (const json& e : *it) {
      if (!e.is_string()) TypeError(key, "string", e);
      list.push_back(e.get<std::string>());
    }
    field = std::move(list);
  }
}

}  // namespace

// Fills a fresh InstallConfig and lets exceptions out, so one bad field costs the caller the
// entire result. Keys not taken here are ignored. Valid JSON that is not an object returns the
// defaults without an exception.
InstallConfig ParseInstallJson(const std::string& text) {
  const json doc = json::parse(text);
  InstallConfig c;
  if (!doc.is_object()) return c;
  Take(doc, "channel_id", c.channel_id);
  Take(doc, "build_id", c.build_id);
  Take(doc, "source_trace", c.source_trace);
  Take(doc, "version", c.version);
  Take(doc, "client_type", c.client_type);
  Take(doc, "velnora_main_version", c.velnora_main_version);
  Take(doc, "app_type", c.app_type);
  Take(doc, "app_id", c.app_id);
  Take(doc, "display_name", c.display_name);
  TakeFlag(doc, "auto_start_market", c.auto_start_market);
  TakeFlag(doc, "create_desktop_link", c.create_desktop_link);
  TakeFlag(doc, "create_start_menu_link", c.create_start_menu_link);
  TakeFlag(doc, "create_service", c.create_service);
  TakeFlag(doc, "show_tray_icon", c.show_tray_icon);
  Take(doc, "client_pseudo_protocol", c.client_pseudo_protocol);
  Take(doc, "carousel_image_url", c.carousel_image_url);
  Take(doc, "install_mode", c.install_mode);
  Take(doc, "pullup_type", c.pullup_type);
  Take(doc, "app_pullup_type", c.app_pullup_type);
  Take(doc, "install_priority", c.install_priority);
  return c;
}

// The command line must have been parsed before this runs. The option wins whenever it was given,
// even with an empty text, and the file is then not read.
void InitInstallConfig(GlobalConfig& config) {
  if (config.options.exist("from-source")) {
    config.install_source = common::SanitizeUtf8(config.options.get<std::string>("from-source"));
    config.from_source = config.install_source;
  } else {
    ReadInstallConfig(config);
  }
  Log("install source: {}", config.install_source);

  try {
    // The assignment runs only once parsing has returned, so after an exception these fields keep
    // the values they had.
    static_cast<InstallConfig&>(config) = ParseInstallJson(config.install_source);
  } catch (const std::exception& e) {
    Log("parse install json failed: {} raw: {}", e.what(), config.install_source);
  }

  for (const std::string& url : config.carousel_image_url) {
    config.carousel_items.push_back(CarouselItem{false, url, ""});
  }

  // The parsed value is looked for in the raw text and the first match is cut there;
  // client_pseudo_protocol itself keeps its value. This has to follow parsing, which supplies the
  // value.
  const std::string& protocol = config.client_pseudo_protocol;
  if (!protocol.empty()) {
    if (const size_t at = config.install_source.find(protocol); at != std::string::npos) {
      config.install_source.erase(at, protocol.size());
      config.from_source = config.install_source;
    }
  }
}

}  // namespace global_config
