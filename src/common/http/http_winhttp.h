// The second-try request functions over WinHttpRequester (http_requester.h),
// a transport that shares nothing with libcurl. Paths are Windows paths.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "common/http/http_response.h"

namespace common {

// POSTs body with the headers "Content-Length", "Content-Type" (the given
// type, empty in every use) and "Ual-Access-Businessid: pc_qvr". The body of
// the result is the decoded response text in UTF-8.
HttpResponse WinHttpPost(std::string_view url, std::string_view body, std::string_view content_type);

// GETs url into target_path, writing the body to the file as it arrives
// (a package is never held whole in memory). The file is created with the
// first byte: none is created when no byte arrived. A target that cannot be
// opened or written ends the transfer with that error.
// progress receives percentages when the answer has a Content-Length.
HttpResponse WinHttpDownload(std::string_view url, std::string_view target_path,
                             std::function<void(double)> progress = {},
                             std::optional<DownloadTimeouts> timeouts = std::nullopt);

}  // namespace common
