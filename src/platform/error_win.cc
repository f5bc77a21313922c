// errno values of the Windows C runtime (std::filesystem and stdio set them)
// mapped to the nearest Windows system error number.
#include <cerrno>

#include "platform/error.h"

namespace platform {

long ErrnoToWinError(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM:
    case E2BIG: return kErrorNotEnoughMemory;
    case ENOEXEC: return kErrorBadExeFormat;
    case EEXIST: return kErrorAlreadyExists;
    case ENOSPC: return kErrorDiskFull;
    case EBUSY:
    case EWOULDBLOCK: return kErrorSharingViolation;
    case EINVAL:
    case ELOOP: return kErrorInvalidParameter;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case EIO: return kErrorWriteFault;
    default: return kErrorGenFailure;
  }
}

}  // namespace platform
