/*
 * Maps errno values to DOS-style codes and throws them with the system's error text; the transfer
 * direction matters for EIO alone.
 */
#include "platform/dos_error.h"

#include <cerrno>
#include <cstring>

namespace vexa {

int DosCodeFromErrno(int err, IoDirection direction) {
  switch (err) {
    case EIO:
      // The disk itself failed, which DOS reported as a critical error of the device.
      return direction == IoDirection::kReading   ? kDeviceReadFault
             : direction == IoDirection::kWriting ? kDeviceWriteFault
                                                  : kHardwareFailure;
    // ENOENT also covers a missing parent directory, so that case gives 2, not 3.
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
      return 5;
    case EBADF:
      return 6;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kDiskWriteError;
    case ENOMEM:
      return kHeapOverflow;
    // Unlisted values, 0 included, give 5, the same as a refused access.
    default:
      return 5;
  }
}

void ThrowOsFailure(int err, const std::string& what, IoDirection direction) {
  throw RunTimeFailure(DosCodeFromErrno(err, direction), what + ": " + std::strerror(err));
}

}  // namespace vexa
