// Whether the collection service took a request, from the bytes it sent
// back. Only a readable answer whose result code is -1 means "not taken":
// an empty answer and an unreadable one count as taken, as the service's
// clients have always treated them.
#pragma once

#include <string>
#include <string_view>

#include "telemetry/response_packages.h"

namespace telemetry {

enum class ResponseVerdict {
  kAccepted,              // a readable answer, result code other than -1
  kEmptyAsSuccess,        // nothing came back
  kParseFailedAsSuccess,  // the answer could not be read
  kRejected,              // result code -1
};

// key: the transport key the answer is encrypted with.
ResponseVerdict JudgeResponse(std::string_view response, std::string_view key);
inline bool Succeeded(ResponseVerdict v) { return v != ResponseVerdict::kRejected; }

// The collector's side: a framed answer carrying a ResponsePackage with
// this result code, encrypted with the request's transport key.
std::string BuildResponseFrame(std::string_view key, int32_t result_code);

}  // namespace telemetry
