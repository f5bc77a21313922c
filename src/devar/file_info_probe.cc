/*
 * Asks a server about a remote file with one blocking libcurl request and sorts the outcome into
 * file, busy or failed. ProbeFileInfo sets up the caller's easy handle and runs it; while it runs,
 * libcurl calls back on the same thread with header lines, body bytes and progress ticks. Header
 * lines pass through ReadHeader into the caller's FileInfo, while the status and the effective URL
 * are read from the handle afterwards. The stop flag is the one thing shared with other threads,
 * and it is only loaded here.
 */
#include "devar/file_info_probe.h"

#include "base/ascii.h"
#include "common/tls_trust.h"
#include "devar/diagnostics.h"

namespace devar {
namespace {

// Claiming the full size tells libcurl the bytes were consumed; a smaller number would fail the
// transfer. Without a write callback libcurl would print a GET's body to stdout.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// libcurl passes one complete header line per call, not null-terminated, so the string is built
// from the length.
size_t ReadHeader(char* data, size_t size, size_t count, void* info) {
  ApplyProbeHeaderLine(std::string(data, size * count), static_cast<FileInfo*>(info));
  return size * count;
}

// Ends the attempt when the download is being stopped.
int CheckStop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes curl_easy_perform fail, so a stopped probe comes back as kFailed with
  // status 0.
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

}  // namespace

void ApplyProbeHeaderLine(const std::string& line, FileInfo* info) {
  // Each response of a redirect chain starts with its status line; only the
  // final response describes the file, so what an earlier one said is
  // forgotten.
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A 302 with "Content-Length: 0" followed by a 200 with "Content-Length: 1024" thus ends at
    // 1024, and a final response without the header ends at -1, not 0.
    info->content_length = FileInfo().content_length;
    info->content_md5.clear();
    info->accept_ranges = FileInfo().accept_ranges;
    return;
  }
  const size_t sep = line.find(": ");
  // The blank line that ends the headers leaves here.
  if (sep == std::string::npos) return;
  const std::string name = base::ToLower(line.substr(0, sep));
  // For "Content-Length: 1024\r\n" sep is 14, and the value is "1024\r\n" until the line ending is
  // stripped. The "none" comparison below needs that stripping.
  std::string value = line.substr(sep + 2);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  if (name == "content-length") {
    try {
      info->content_length = std::stoll(value);
    } catch (...) {
      // stoll throws on text that is no number and on overflow; both become -1, the same as no
      // length given. An exception must not escape into libcurl's C code.
      info->content_length = -1;
    }
  } else if (name == "content-md5") {
    info->content_md5 = value;
  } else if (name == "accept-ranges" && base::ToLower(value) == "none") {
    // Only "none" turns ranges off; a missing header or another value keeps the default of true.
    info->accept_ranges = false;
  }
}

ProbeAnswer ProbeFileInfo(CURL* curl, const DownloadOptions& options, const std::atomic<bool>& stop,
                          FileInfo* info) {
  // The reset drops options left from earlier use but keeps live connections and the DNS cache, so
  // everything the probe needs is set again below.
  curl_easy_reset(curl);
  ProbeAnswer answer;
  *info = FileInfo();
  CURLcode rc;
  if ((rc = curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L) failed, return: %ld.\n", static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) failed, return: %ld.\n", static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_URL, options.url.c_str())) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) failed, return: %ld.\n", static_cast<long>(rc));
  }
  if (options.probe_with_head) {
    if ((rc = curl_easy_setopt(curl, CURLOPT_NOBODY, 1L)) != CURLE_OK) {
      Emit(options, "curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) failed, return: %ld.\n", static_cast<long>(rc));
    }
  } else if ((rc = curl_easy_setopt(curl, CURLOPT_NOBODY, 0L)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl, CURLOPT_NOBODY, 0L) failed, return: %ld.\n", static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) failed, return: %ld.\n", static_cast<long>(rc));
  }
  if ((rc = static_cast<CURLcode>(common::ConfigureCurlTrust(curl, options.ca_file))) != CURLE_OK) {
    Emit(options, "TLS verification settings failed, return: %ld.\n", static_cast<long>(rc));
  }
  // After the trust settings, which allow both schemes.
  if ((rc = static_cast<CURLcode>(common::LimitRedirects(curl, options.url))) != CURLE_OK) {
    Emit(options, "Redirect limits failed, return: %ld.\n", static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.network_conn_timeout))) !=
      CURLE_OK) {
    Emit(options,
         "curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_->network_conn_timeout) failed, return: %ld.\n",
         static_cast<long>(rc));
  }
  // The slices' low-speed limit holds for the probe too, so a server that
  // accepts and never answers ends the probe instead of holding it forever.
  if (options.min_speed != -1) {
    // libcurl gives up once the speed stays below min_speed bytes per second for
    // min_speed_duration seconds; -1 leaves this check off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.min_speed));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.min_speed_duration));
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBody)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, __WriteBodyCallback) failed, return: %ld.\n",
         static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ReadHeader)) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, __WriteHeaderCallback) failed, return: %ld.\n",
         static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(info))) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl, CURLOPT_HEADERDATA, (void*)&fileInfo) failed, return: %ld.\n",
         static_cast<long>(rc));
  }
  if (!options.proxy.empty() && (rc = curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy.c_str())) != CURLE_OK) {
    Emit(options, "curl_easy_setopt(curl, CURLOPT_PROXY, options_->proxy.c_str()) failed, return: %ld.\n",
         static_cast<long>(rc));
  }
  curl_slist* headers = nullptr;
  if (!options.http_headers.empty()) {
    // curl_slist_append copies the text, so the temporary string may go; the list itself must live
    // until the transfer ends.
    for (const auto& [name, value] : options.http_headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    if ((rc = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers)) != CURLE_OK) {
      Emit(options, "curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerChunk) failed, return: %ld.\n",
           static_cast<long>(rc));
    }
  }
  // A stop from another thread ends the attempt through this callback (the
  // handle itself is only touched on this thread).
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CheckStop);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
  // Progress callbacks are off by default; without this line CheckStop would never run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  rc = curl_easy_perform(curl);
  // The handle outlives this call, so it must let go of the list before the list is freed.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    Emit(options, "curl_easy_perform failed, CURLcode: %ld(%s).\n", static_cast<long>(rc), curl_easy_strerror(rc));
    return answer;
  }
  long code = 0;
  if ((rc = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code)) != CURLE_OK) {
    Emit(options, "Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld(%s).\n", static_cast<long>(rc),
         curl_easy_strerror(rc));
    return answer;
  }
  // Set before the code is judged, so a 404 returns kFailed with status 404.
  answer.status = code;
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    // The string belongs to the handle, so it is copied.
    info->redirect_url = effective;
  }
  if (code == 429 || code == 503) {
    // libcurl reads Retry-After in both of its forms (seconds or an HTTP
    // date, turned into seconds from now).
    curl_off_t retry_after = -1;
    // libcurl gives 0 when the response had no Retry-After.
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK) {
      answer.retry_after_seconds = static_cast<int64_t>(retry_after);
    }
    answer.kind = ProbeAnswer::Kind::kBusy;
    return answer;
  }
  if (code != 200 && code != 350) {
    Emit(options, "HTTP response code error, code: %ld.\n", code);
    return answer;
  }
  answer.kind = ProbeAnswer::Kind::kFile;
  return answer;
}

}  // namespace devar
