// The feedback chat group: its number and join link as the windows show
// them, and the action that joins it. Joining opens the link in the
// desktop's browser; the diagnosis archive and the clipboard text that go
// with "with diagnosis" are collected by the diagnosis module when it lands.
#pragma once

#include <string>

namespace tool {

// The product's fixed feedback group, shown until the fetched
// configuration replaces it.
inline constexpr char kDefaultFeedbackGroupNumber[] = "913606118";
inline constexpr char kDefaultFeedbackGroupLink[] = "https://www.morvane.com/qovira/feedback/join?group=913606118";

struct FeedbackGroupInfo {
  std::string group_number = kDefaultFeedbackGroupNumber;
  std::string join_link = kDefaultFeedbackGroupLink;
};

// Opens the join link with the shell verb "open" (on the calling thread).
// with_diagnosis asks for the diagnosis archive and clipboard text as well.
void JoinFeedbackGroup(const std::string& join_link, bool with_diagnosis);

}  // namespace tool
