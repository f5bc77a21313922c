// Readers of the services' answer bodies: the update service's component
// list, the downloader policy, the app detail and the feedback group. Each
// takes the raw body exactly as it came and never throws; the request
// functions around them decide what a missing answer means and log the
// fault text (*error: set when the body could not be read, else untouched).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/client_update_info.h"
#include "tool/feedback.h"
#include "tool/store_query.h"

namespace tool {

// "code" 0 and a "data" component list with at least one component; empty
// otherwise.
std::optional<data::ClientUpdateInfo> ReadClientUpdateAnswer(std::string_view body, std::string* error);

struct DownloaderPolicy {
  int32_t need_update = 0;
  std::string download_url;
};
// "msg" "SUCCESS" and all four "data" keys; empty otherwise.
std::optional<DownloaderPolicy> ReadDownloaderPolicyAnswer(std::string_view body, std::string* error);

// "data" -> "apps" -> pkg_name with its four texts; empty otherwise.
std::optional<AppDetail> ReadAppDetailAnswer(std::string_view body, const std::string& pkg_name);

// The group number and link in "queue"[0]."items"[0]."fieldS"."content",
// itself a JSON array of groups. What cannot be read leaves *info as it
// was from that field on.
void ReadFeedbackGroupAnswer(std::string_view body, FeedbackGroupInfo* info, std::string* error);

}  // namespace tool
