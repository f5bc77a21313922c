// Feedback and crash handling: the process-wide crash logger, the fetch of
// the feedback chat group's number and join link that the windows show, and
// the action that joins the group, optionally sending a diagnosis package
// and putting a short diagnosis text on the clipboard for the chat.
#pragma once

#include <cstdint>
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

// Installs the crash logger for the rest of the process: a fatal signal
// appends "Crash!!!, exception code: <signal>, exception address: <addr>"
// and a short backtrace to the log file, then the process ends by the
// signal as before. Call after the log has started.
void InstallCrashLogger();

// Asks the store service for the feedback group ("RecallBbsFeedbackCfg",
// scene "installer", the current error code). Never fails: what cannot be
// read keeps the defaults. Blocking; for a worker thread.
FeedbackGroupInfo FetchZVGroupCfg();

// Opens the join link with the shell verb "open" (on the calling thread).
// with_diagnosis also collects and uploads the diagnosis package and puts
// DiagnosisClipboardText on the clipboard; the thread waits for all that.
void JoinFeedbackGroup(const std::string& join_link, bool with_diagnosis);

// The pieces of a diagnosis upload, for a time stamp T (100-nanosecond
// ticks since 1970-01-01 UTC).
uint64_t DiagnosisTimeStamp();
// "velnora/diagnosis/<local %Y/%m/%d>/<device id>/<T>.7z"
std::string DiagnosisRemotePath(uint64_t stamp);
// <product temporary folder>\VelnoraDiagnosis-<T>.7z
std::string DiagnosisArchivePath(uint64_t stamp);
// "state-<ui card state>-code-<error code>-d0-..-d1-..-d2-..-d3-.."
std::string RunStateText();
// "Diagnosis Path: <remote path>\nChannel Id: <channel id>\n<run state>"
std::string DiagnosisClipboardText(const std::string& remote_path);

}  // namespace tool
