// The index file: signature "DEVAR:SEGMENT-FILE-INDEX(2.0)" followed by one
// compact JSON object (keys sorted) recording the remote file and how many
// bytes of each slice are already in the temporary file. Beside each count,
// "chunks" holds the digests of those bytes per chunk ("chunk_digest" names
// the digest, "chunk_size" the chunk), which a resume checks before it trusts
// the bytes; an index without them is taken on its counts, as it always was.
#include <nlohmann/json.hpp>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "common/json_integer.h"
#include "devar/chunk_digests.h"
#include "devar/diagnostics.h"
#include "devar/slice_manager.h"
#include "devar/slice_plan.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace devar {
namespace {

// Recorded digests of one slice; an empty list (which no count matches but
// 0) when any is not sixteen hexadecimal digits.
std::vector<uint64_t> ReadChunkDigests(const nlohmann::json& chunks) {
  std::vector<uint64_t> digests;
  if (!chunks.is_array()) return digests;
  for (const auto& c : chunks) {
    const std::optional<uint64_t> d = c.is_string() ? ParseChunkDigestHex(c.get<std::string>()) : std::nullopt;
    if (!d) return {};
    digests.push_back(*d);
  }
  return digests;
}

}  // namespace

bool SliceManager::WriteIndex() {
  if (index_path_.empty()) return false;
  nlohmann::json slices = nlohmann::json::array();
  for (const auto& s : slices_) {
    const Slice::Persisted persisted = s->persisted();
    nlohmann::json chunks = nlohmann::json::array();
    for (const uint64_t digest : persisted.chunks) chunks.push_back(ChunkDigestHex(digest));
    slices.push_back({{"index", s->index()},
                      {"begin", s->begin()},
                      {"end", s->end()},
                      {"capacity", persisted.written},
                      {"chunks", std::move(chunks)}});
  }
  auto file = target_file();
  const nlohmann::json doc = {
      {"update_time", static_cast<int64_t>(std::time(nullptr))},
      {"file_size", file_size_},
      {"content_md5", content_md5_},
      {"url", options_->url},
      {"redirect_url", redirect_url_},
      {"target_tmp_file_path", file ? file->path() : std::string()},
      {"slices", std::move(slices)},
      {"chunk_digest", kChunkDigestName},
      {"chunk_size", kChunkSize},
  };
  const std::string text = std::string(kIndexSignature, kIndexSignatureLength) + doc.dump();
  // Replaced in one step: a crash while writing leaves the previous index.
  return platform::ReplaceFileContent(platform::HostPath(index_path_), text.data(), text.size()) ==
         platform::kErrorSuccess;
}

bool SliceManager::DeleteIndex() {
  std::error_code ec;
  std::filesystem::remove(platform::HostPath(index_path_), ec);
  // Removing a file that does not exist sets no error, so a missing index counts as deleted.
  return !ec;
}

Result SliceManager::LoadIndex(int64_t content_length, const std::string& content_md5) {
  if (index_path_.empty()) return Result::OPEN_INDEX_FILE_FAILED;
  const std::optional<std::string> read = platform::ReadWholeFile(platform::HostPath(index_path_));
  if (!read) return Result::OPEN_INDEX_FILE_FAILED;
  const std::string& text = *read;
  if (text.size() < kIndexSignatureLength || text.compare(0, kIndexSignatureLength, kIndexSignature) != 0) {
    return Result::INVALID_INDEX_FORMAT;
  }
  std::string body = text.substr(kIndexSignatureLength);
  body = body.substr(0, body.find('\0'));
  try {
    const nlohmann::json doc = nlohmann::json::parse(body);
    const int64_t update_time = common::JsonInteger<int64_t>(doc.at("update_time"), "update_time");
    if (options_->tmp_file_expired_time >= 0 &&
        static_cast<int64_t>(std::time(nullptr)) - update_time > options_->tmp_file_expired_time) {
      return Result::TMP_FILE_EXPIRED;
    }
    const int64_t recorded_size = common::JsonInteger<int64_t>(doc.at("file_size"), "file_size");
    if (recorded_size != content_length) {
      Emit(*options_, "File size has changed, tmp file expired: %lld -> %lld.\n", static_cast<long long>(recorded_size),
           static_cast<long long>(content_length));
      return Result::TMP_FILE_EXPIRED;
    }
    const std::string recorded_md5 = doc.at("content_md5").get<std::string>();
    if (options_->use_content_md5 && !base::EqualsIgnoreCase(recorded_md5, content_md5)) {
      Emit(*options_, "Content md5 has changed, tmp file expired: %s -> %s.\n", recorded_md5.c_str(),
           content_md5.c_str());
      return Result::TMP_FILE_EXPIRED;
    }
    // The recorded temporary file must be this download's own: an index never
    // redirects writes to another file.
    const std::string tmp = doc.at("target_tmp_file_path").get<std::string>();
    if (tmp.empty() || !base::EqualsIgnoreCase(tmp, tmp_path()) || !platform::CanReadWrite(platform::HostPath(tmp))) {
      return Result::TMP_FILE_CANNOT_RW;
    }
    auto file = std::make_shared<TargetFile>(tmp);
    if (!file->Open()) return Result::OPEN_TMP_FILE_FAILED;
    if (file->Length() != content_length) return Result::TMP_FILE_SIZE_ERROR;
    if (doc.at("url").get<std::string>() != options_->url) return Result::URL_DIFFERENT;
    if (options_->check_redirect_url && doc.at("redirect_url").get<std::string>() != redirect_url_) {
      return Result::REDIRECT_URL_DIFFERENT;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      slices_.clear();
    }
    const nlohmann::json& slices = doc.at("slices");
    std::vector<SliceRange> ranges;
    std::vector<ResumedSlice> resumed;
    if (!slices.is_array()) throw nlohmann::json::type_error::create(302, "slices is not an array", &slices);
    // Digests count only when they are of the kind and chunk size this build
    // takes; otherwise the bytes are taken on their counts and digested now.
    const bool digested = doc.value("chunk_digest", std::string()) == kChunkDigestName &&
                          doc.contains("chunk_size") && doc.at("chunk_size").is_number_integer() &&
                          doc.at("chunk_size").get<int64_t>() == kChunkSize;
    for (const auto& s : slices) {
      const int64_t capacity = common::JsonInteger<int64_t>(s.at("capacity"), "capacity");
      const int64_t end = common::JsonInteger<int64_t>(s.at("end"), "end");
      const int64_t begin = common::JsonInteger<int64_t>(s.at("begin"), "begin");
      const nlohmann::json& index = s.at("index");
      const int32_t index_value =
          index.is_boolean() ? static_cast<int32_t>(index.get<bool>()) : common::JsonInteger<int32_t>(index, "index");
      // A count outside the range would make the next run write outside it.
      if (begin < 0 || capacity < 0 || (end >= 0 && (end < begin || capacity > end - begin + 1))) {
        throw nlohmann::json::other_error::create(501, "slice range out of bounds", &s);
      }
      ResumedSlice r{index_value, begin, end, capacity, std::nullopt};
      if (digested && s.contains("chunks")) r.chunks = ReadChunkDigests(s.at("chunks"));
      resumed.push_back(std::move(r));
      ranges.push_back({index_value, begin, end});
    }
    if (!SlicesCoverFile(ranges, content_length)) {
      throw nlohmann::json::other_error::create(501, "slices do not cover the file exactly", &slices);
    }
    const Result checked = TakeOverCheckedSlices(*file, resumed);
    if (checked != Result::SUCCESSED) {
      std::lock_guard<std::mutex> lock(mu_);
      slices_.clear();
      return checked;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      target_file_ = file;
    }
    SetFileInfo(content_length, content_md5);
  } catch (const nlohmann::json::exception& e) {
    Emit(*options_, "Load exist slice exception: %s.\n", e.what());
    std::lock_guard<std::mutex> lock(mu_);
    slices_.clear();
    return Result::INVALID_INDEX_FORMAT;
  }
  Emit(*options_, "Load exist slice success.\n");
  Emit(*options_, "%s", Listing().c_str());
  return Result::SUCCESSED;
}

}  // namespace devar
