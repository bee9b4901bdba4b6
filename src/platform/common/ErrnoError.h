// An Error from the C library's errno, the same on both systems (the Windows C runtime sets
// errno too): its kind, its number and strerror's words.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Result.h"

namespace platform {

inline Error::Kind ErrnoKind(int err) {
  switch (err) {
    case ENOENT:
      return Error::Kind::NotFound;
    case EACCES:
    case EPERM:
      return Error::Kind::Denied;
    case ENOMEM:
      return Error::Kind::NoMemory;
    default:
      return Error::Kind::Failed;
  }
}

// `what` (what failed), then ": " and strerror's words for `err`.
inline Error ErrnoError(const std::string& what, int err) {
  return {ErrnoKind(err), err, what + ": " + std::strerror(err)};
}

}  // namespace platform
