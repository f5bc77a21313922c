#include "common/http/http_curl.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/http/transfer_cancel.h"
#include "common/service_settings.h"
#include "common/tls_trust.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/stdio_file.h"

namespace common {
namespace {

// These deleters let every early return release what libcurl allocated.
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Claims all bytes as handled, since a smaller count would abort the transfer. With no callback at
// all, libcurl would write the body to stdout.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// fwrite counts whole items, so the product is in bytes. On a full disk it falls short and libcurl
// stops with CURLE_WRITE_ERROR.
size_t WriteFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// Ends a transfer whose thread was told to stop (transfer_cancel.h).
int StopWhenCancelled(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return TransferCancelled() ? 1 : 0; }

// libcurl writes a long here, so the variable must be one. The result is 0 if no response arrived.
int32_t ResponseCode(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int32_t>(code);
}

// Certificates as every request checks them, and the time limits: a
// server that accepts and then goes silent ends the request, so the caller
// can move on to its second transport.
void Prepare(CURL* curl, const std::string& ca_file) {
  ConfigureCurlTrust(curl, ca_file);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(HttpConnectTimeoutMs()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(HttpStallSeconds()));
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &StopWhenCancelled);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace

size_t BodyCollector(char* data, size_t size, size_t count, void* response) {
  const size_t n = size * count;
  std::string& body = static_cast<HttpResponse*>(response)->body;
  if (n > kMaxAnswerBytes - body.size()) return 0;
  try {
    body.append(data, n);
  } catch (const std::bad_alloc&) {
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  return n;
}

HttpResponse CurlPost(std::string_view url, std::string_view body) {
  HttpResponse result;
  Easy curl(curl_easy_init());
  if (!curl) {
    result.error_code = CURLE_FAILED_INIT;
    return result;
  }
  // An empty Content-Type removes libcurl's form type, so none is sent.
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: ");
  list = curl_slist_append(list, fmt::format("Content-Length: {}", body.size()).c_str());
  list = curl_slist_append(list, "Ual-Access-Businessid: pc_qvr");
  std::unique_ptr<curl_slist, ListDeleter> headers(list);
  const std::string url_text(url);
  const std::string ca_file = TrustedCaFileFor(url_text);

  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &BodyCollector);
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  Prepare(curl.get(), ca_file);

  result.error_code = curl_easy_perform(curl.get());
  result.http_code = ResponseCode(curl.get());
  return result;
}

HttpResponse CurlDownload(std::string_view url, std::string_view target_path) {
  HttpResponse result;
  std::FILE* file = platform::OpenStdioFile(platform::HostPath(target_path), "wb");
  if (!file) {
    result.error_code = errno;
    return result;
  }
  Easy curl(curl_easy_init());
  if (!curl) {
    std::fclose(file);
    result.error_code = CURLE_FAILED_INIT;
    return result;
  }
  const std::string url_text(url);
  const std::string ca_file = TrustedCaFileFor(url_text);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &WriteFile);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file);
  Prepare(curl.get(), ca_file);

  result.error_code = curl_easy_perform(curl.get());
  // The last buffered bytes reach the file only here; losing them is a
  // failed write like any other.
  if (std::fclose(file) != 0 && result.error_code == CURLE_OK) result.error_code = CURLE_WRITE_ERROR;
  result.http_code = ResponseCode(curl.get());
  return result;
}

HttpResponse CurlUploadFile(std::string_view url, std::string_view file_path) {
  HttpResponse result;
  Easy curl(curl_easy_init());
  if (!curl) {
    result.error_code = CURLE_FAILED_INIT;
    return result;
  }
  const std::string bytes = platform::ReadWholeFile(platform::HostPath(file_path)).value_or(std::string());
  std::unique_ptr<curl_mime, MimeDeleter> form(curl_mime_init(curl.get()));
  curl_mimepart* part = curl_mime_addpart(form.get());
  curl_mime_name(part, "cache-control:");
  curl_mime_data(part, "no-cache", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(form.get());
  curl_mime_name(part, "content-type:");
  curl_mime_data(part, "multipart/form-data", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(form.get());
  curl_mime_name(part, "file");
  curl_mime_filename(part, "data");
  curl_mime_type(part, "application/octet-stream");
  curl_mime_data(part, bytes.data(), bytes.size());

  const std::string url_text(url);
  const std::string ca_file = TrustedCaFileFor(url_text);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Discard);
  Prepare(curl.get(), ca_file);

  result.error_code = curl_easy_perform(curl.get());
  result.http_code = ResponseCode(curl.get());
  return result;
}

}  // namespace common
