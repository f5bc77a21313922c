#include "impl/bundle.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/hex.h"
#include "common/logger.h"
#include "impl/file_md5.h"
#include "platform/admin_only.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace impl::bundle {

namespace fs = std::filesystem;

namespace {

// Page-aligned blocks: the system's copy into memory not aligned to a cache
// line can be several times slower.
constexpr size_t kBlock = 1 << 20;

struct Digests {
  uint64_t size = 0;
  std::string md5;
  std::string sha256;
};

// Reads a file once, computing its MD5 and SHA-256, and hands every block
// to sink when one is given (false from sink stops the read).
template <typename Sink>
std::optional<Digests> ReadDigests(const fs::path& file, Sink sink) {
  platform::File in;
  if (in.Open(file, false) != 0) return std::nullopt;
  base::Digest md5(base::DigestType::kMd5);
  base::Digest sha(base::DigestType::kSha256);
  const platform::PageBuffer buffer(kBlock);
  if (!buffer.data()) return std::nullopt;
  Digests d;
  for (;;) {
    const int64_t n = in.ReadAt(static_cast<int64_t>(d.size), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    md5.Update(buffer.data(), static_cast<size_t>(n));
    sha.Update(buffer.data(), static_cast<size_t>(n));
    if (!sink(buffer.data(), static_cast<size_t>(n))) return std::nullopt;
    d.size += static_cast<uint64_t>(n);
  }
  d.md5 = base::HexLower(md5.Finish());
  d.sha256 = base::HexLower(sha.Finish());
  if (!md5.ok() || !sha.ok()) return std::nullopt;
  return d;
}

std::optional<Digests> FileDigests(const fs::path& file) {
  return ReadDigests(file, [](const char*, size_t) { return true; });
}

bool Exists(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec);
}

bool WriteJson(const fs::path& file, const nlohmann::json& j) {
  const std::string text = j.dump(2) + "\n";
  return platform::ReplaceFileContent(file, text.data(), text.size()) == platform::kErrorSuccess;
}

std::optional<nlohmann::json> ReadJson(const fs::path& file) {
  const std::optional<std::string> text = platform::ReadWholeFile(file);
  if (!text) return std::nullopt;
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

void SetFault(Fault* fault, const std::string& windows_file, const std::string& md5 = "") {
  fault->file = windows_file;
  fault->exists = Exists(platform::HostPath(windows_file));
  fault->md5 = md5;
}

// The manifest's record of a package; nullptr when it lists none.
const nlohmann::json* ManifestEntry(const nlohmann::json& manifest, const std::string& name) {
  const auto it = manifest.find("packages");
  if (it == manifest.end() || !it->is_array()) return nullptr;
  for (const nlohmann::json& p : *it) {
    if (p.is_object() && p.value("name", "") == name) return &p;
  }
  return nullptr;
}

}  // namespace

bool WriteBundle(const std::string& folder, const data::ClientUpdateInfo& answer,
                 const std::vector<data::Component>& packages) {
  const fs::path answer_file = platform::HostPath(platform::JoinPath(folder, kAnswerFile));
  if (!WriteJson(answer_file, nlohmann::json(answer))) {
    Log("bundle: {} cannot be written", answer_file.string());
    return false;
  }
  const std::optional<Digests> answer_digests = FileDigests(answer_file);
  if (!answer_digests) return false;
  nlohmann::json list = nlohmann::json::array();
  for (const data::Component& c : packages) {
    const std::string file = c.name + ".7z";
    const std::optional<Digests> d = FileDigests(platform::HostPath(platform::JoinPath(folder, file)));
    if (!d) {
      Log("bundle: package {} cannot be read", file);
      return false;
    }
    list.push_back({{"name", c.name}, {"version", c.version}, {"type", c.type}, {"file", file},
                    {"size", d->size}, {"md5", d->md5}, {"sha256", d->sha256}});
  }
  const nlohmann::json manifest = {{"manifest_version", kManifestVersion},
                                   {"version", answer.version},
                                   {"answer", {{"file", kAnswerFile}, {"sha256", answer_digests->sha256}}},
                                   {"packages", list}};
  if (!WriteJson(platform::HostPath(platform::JoinPath(folder, kManifestFile)), manifest)) {
    Log("bundle: the manifest cannot be written");
    return false;
  }
  Log("bundle written: {} packages, version {}", list.size(), answer.version);
  return true;
}

std::optional<data::ClientUpdateInfo> ReadAnswer(const std::string& folder, Fault* fault) {
  const std::string manifest_file = platform::JoinPath(folder, kManifestFile);
  const std::string answer_file = platform::JoinPath(folder, kAnswerFile);
  const std::optional<nlohmann::json> manifest = ReadJson(platform::HostPath(manifest_file));
  if (!manifest || manifest->value("manifest_version", 0) != kManifestVersion) {
    Log("bundle: no usable manifest {}", manifest_file);
    SetFault(fault, manifest_file);
    return std::nullopt;
  }
  const std::optional<Digests> d = FileDigests(platform::HostPath(answer_file));
  const nlohmann::json expected = manifest->value("answer", nlohmann::json::object());
  if (!d || !expected.is_object() || !SameDigest(d->sha256, expected.value("sha256", ""))) {
    Log("bundle: the answer {} is missing or differs from the manifest", answer_file);
    SetFault(fault, answer_file, d ? d->md5 : "");
    return std::nullopt;
  }
  const std::optional<nlohmann::json> answer = ReadJson(platform::HostPath(answer_file));
  try {
    if (answer) return answer->get<data::ClientUpdateInfo>();
  } catch (const nlohmann::json::exception& e) {
    Log("bundle: the answer cannot be read: {}", e.what());
  }
  SetFault(fault, answer_file, d->md5);
  return std::nullopt;
}

bool CopyPackage(const std::string& folder, const data::Component& component, const std::string& target,
                 Fault* fault) {
  const std::string source = platform::JoinPath(folder, component.name + ".7z");
  const std::optional<nlohmann::json> manifest =
      ReadJson(platform::HostPath(platform::JoinPath(folder, kManifestFile)));
  const nlohmann::json* entry = manifest ? ManifestEntry(*manifest, component.name) : nullptr;
  if (!entry) {
    Log("bundle: the manifest lists no package {}", component.name);
    SetFault(fault, source);
    return false;
  }
  // Written under another name and renamed when whole and right, so the
  // package file is never a part copy.
  const fs::path out = platform::HostPath(target);
  fs::path part = out;
  part += ".part";
  std::error_code ec;
  fs::remove(part, ec);
  platform::File dest;
  if (dest.OpenForAppend(part) != 0) {
    Log("bundle: {} cannot be written", part.string());
    SetFault(fault, source);
    return false;
  }
  const std::optional<Digests> d = ReadDigests(
      platform::HostPath(source), [&dest](const char* data, size_t size) { return dest.Append(data, size); });
  const bool synced = dest.SyncData();
  dest.Close();
  const bool right = d && synced && d->size == entry->value("size", uint64_t{0}) &&
                     SameDigest(d->sha256, entry->value("sha256", "")) && SameDigest(d->md5, component.md5);
  if (!right || platform::MoveFileReplace(part, out) != platform::kErrorSuccess) {
    Log("bundle: package {} is missing or differs from the manifest and the answer", source);
    fs::remove(part, ec);
    SetFault(fault, source, d ? d->md5 : "");
    return false;
  }
  return true;
}

bool BundleIsAdministrators(const std::string& folder, std::string* why) {
  if (!platform::IsElevated()) return true;
  const fs::path host = platform::HostPath(folder);
  if (!platform::OnlyAdministratorsCanChange(host, why)) return false;
  // A file root handed to a user inside the folder is that user's.
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(host, ec)) {
    if (!platform::OnlyAdministratorsCanChange(entry.path(), why)) return false;
  }
  return !ec;
}

}  // namespace impl::bundle
