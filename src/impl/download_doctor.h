// After a package download or the update request failed for good (both
// transports, or a package that arrived but failed its MD5), asks the
// network doctor why and records its verdict in the run state (for the
// error card and the run's result) and in the log. Never changes the run's
// error code.
#pragma once

#include <cstdint>
#include <string>

#include "common/client_update_info.h"

namespace impl {

// received_bytes: the size of a package that arrived but failed its digest;
// -1 when none arrived.
void DiagnoseFailedDownload(const data::Component& component, const std::string& file, int64_t received_bytes);

// A service request to url that failed over either transport; the HTTP
// status it was answered with, 0 when none came.
void DiagnoseFailedRequest(const std::string& url, int32_t answered_status);

}  // namespace impl
