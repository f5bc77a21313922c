// Windows system error numbers the platform layer returns, so callers keep
// the codes the product logs and reports.
#pragma once

namespace platform {

constexpr long kErrorSuccess = 0;
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorPathNotFound = 3;
constexpr long kErrorAccessDenied = 5;
constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorNotEnoughMemory = 8;
constexpr long kErrorBadFormat = 11;
constexpr long kErrorWriteFault = 29;
constexpr long kErrorReadFault = 30;
constexpr long kErrorGenFailure = 31;
constexpr long kErrorSharingViolation = 32;
constexpr long kErrorHandleEof = 38;
constexpr long kErrorFileExists = 80;
constexpr long kErrorDiskFull = 112;
constexpr long kErrorInvalidParameter = 87;
constexpr long kErrorMoreData = 234;
constexpr long kErrorNoMoreItems = 259;
constexpr long kErrorAlreadyExists = 183;
constexpr long kErrorBadExeFormat = 193;
constexpr long kErrorFilenameTooLong = 206;
constexpr long kErrorDirectory = 267;  // the directory name is invalid
constexpr long kErrorBadDb = 1009;
constexpr long kErrorRegistryIoFailed = 1016;
constexpr long kErrorKeyDeleted = 1018;
constexpr long kErrorNoAssociation = 1155;
constexpr long kErrorDllNotFound = 1157;

// Maps an errno value to the nearest Windows system error number.
long ErrnoToWinError(int err);

}  // namespace platform
