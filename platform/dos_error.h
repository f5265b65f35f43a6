// Run-time failures: a checked operation that fails throws RunTimeFailure with the DOS-style
// code the door's exit handling reports. errno becomes a DOS code only in DosCodeFromErrno.
#pragma once

#include <stdexcept>
#include <string>

namespace vexa {

inline constexpr int kReadPastEof = 100;     // a read short of a whole record
inline constexpr int kDiskWriteError = 101;  // a write that could not write everything
inline constexpr int kHeapOverflow = 203;    // out of memory

class RunTimeFailure : public std::runtime_error {
 public:
  RunTimeFailure(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

inline constexpr int kDeviceWriteFault = 160;
inline constexpr int kDeviceReadFault = 161;
inline constexpr int kHardwareFailure = 162;

// What a failed operation was doing: an I/O error is a device fault of its direction.
enum class IoDirection { kOther, kReading, kWriting };

// The DOS error code for an errno value: ENOENT 2, ENOTDIR 3, EMFILE 4, EACCES/EPERM/EROFS 5,
// EBADF 6, ENOSPC/EFBIG/EDQUOT 101, ENOMEM 203, EIO 161 reading, 160 writing, 162 otherwise;
// anything else 5 (the OS refused).
int DosCodeFromErrno(int err, IoDirection direction = IoDirection::kOther);

// Throws RunTimeFailure(DosCodeFromErrno(err, direction)) naming the operation in its text.
[[noreturn]] void ThrowOsFailure(int err, const std::string& what,
                                 IoDirection direction = IoDirection::kOther);

}  // namespace vexa
