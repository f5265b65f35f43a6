/*
 * Copies attributes between two open descriptors: ListNames fetches the names, then each value is
 * read from one file and set on the other. Both readers ask for the size first and fetch second,
 * and start over, up to eight times, when the data outgrew the buffer in between. The first
 * failure ends the copy, and attributes set before it stay on the target.
 */
#include "platform/extended_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/system_calls.h"

namespace vexa {
namespace {

// The names of the attributes of `fd`, each NUL-ended; false when they cannot be listed.
bool ListNames(int fd, std::string* names) {
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t size = Sys().flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) {  // no attributes on this file system: none to hand on
        names->clear();
        return true;
      }
      return false;
    }
    names->resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t got = Sys().flistxattr(fd, names->data(), names->size());
    if (got >= 0) {
      // The list may have shrunk since its size was asked, so the unused tail is cut off.
      names->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // grown meanwhile: ask again
  }
  return false;
}

bool ReadValue(int fd, const char* name, std::string* value) {
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t size = Sys().fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<std::size_t>(size));
    const ssize_t got = Sys().fgetxattr(fd, name, value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

}  // namespace

bool CopyExtendedAttributes(int from, int to) {
  std::string names;
  if (!ListNames(from, &names)) return false;
  std::string value;
  // Steps from NUL to NUL: "user.a\0user.b\0" gives names at 0 and 7, then stops at 14.
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string name = names.substr(at, end - at);
    at = end == std::string::npos ? names.size() : end + 1;
    if (name.empty()) continue;
    if (!ReadValue(from, name.c_str(), &value)) return false;
    // Flags of 0 create the attribute or replace one already there.
    if (Sys().fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

}  // namespace vexa
