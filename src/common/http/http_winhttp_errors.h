// Windows error numbers that the second transport records. In the Windows
// build they are WinHTTP's own; the cpp-httplib stack maps its failures
// onto the nearest WinHTTP numbers by this table, so callers log and report
// the codes a Windows build would show.
//
//   situation                                        recorded
//   empty URL                                        3      ERROR_PATH_NOT_FOUND
//   verb other than GET/POST (any case of get/post)  87     ERROR_INVALID_PARAMETER
//   proxy text from the environment unusable         87     ERROR_INVALID_PARAMETER
//   response buffer cannot grow                      8      ERROR_NOT_ENOUGH_MEMORY
//   connect time limit reached                       12002  ERROR_WINHTTP_TIMEOUT
//   receive time limit reached                       12002  ERROR_WINHTTP_TIMEOUT
//   internal failure of the stack                    12004  ERROR_WINHTTP_INTERNAL_ERROR
//   host name does not resolve                       12007  ERROR_WINHTTP_NAME_NOT_RESOLVED
//   connection refused / cannot bind                 12029  ERROR_WINHTTP_CANNOT_CONNECT
//   connection dropped while sending or receiving    12030  ERROR_WINHTTP_CONNECTION_ERROR
//   extra request header line without a name       12153  ERROR_WINHTTP_INVALID_HEADER
//   redirect loop (more than 10) or bad Location     12156  ERROR_WINHTTP_REDIRECT_FAILED
//   TLS handshake, trust store or certificate fails  12175  ERROR_WINHTTP_SECURE_FAILURE
//   automatic proxy script named (not evaluated)     12178  ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR
#pragma once

#include <cstdint>

namespace common::winhttp_error {

constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kTimeout = 12002;
constexpr uint32_t kInternalError = 12004;
constexpr uint32_t kNameNotResolved = 12007;
constexpr uint32_t kOperationCancelled = 12017;
constexpr uint32_t kCannotConnect = 12029;
constexpr uint32_t kConnectionError = 12030;
constexpr uint32_t kInvalidHeader = 12153;
constexpr uint32_t kRedirectFailed = 12156;
constexpr uint32_t kSecureFailure = 12175;
constexpr uint32_t kAutoProxyServiceError = 12178;

}  // namespace common::winhttp_error
