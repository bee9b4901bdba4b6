/*
 * Reads the process's limit on open descriptors and lifts the soft limit to the hard one, which
 * needs no privilege. Both functions answer through AsLimit, where "unlimited" becomes UINT64_MAX.
 */
#include "platform/DescriptorLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "platform/common/ErrnoError.h"

namespace platform {
namespace {

uint64_t AsLimit(rlim_t value) { return value == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(value); }

// The error's text is strerror's words alone: the log line says what failed.
Error LimitError(int err) { return {ErrnoKind(err), err, std::strerror(err)}; }

}  // namespace

Result<uint64_t> RaiseDescriptorLimit() {
  rlimit current{};
  if (getrlimit(RLIMIT_NOFILE, &current) != 0) return LimitError(errno);
  if (current.rlim_cur == current.rlim_max) return AsLimit(current.rlim_cur);
  // The copy keeps rlim_max, since setrlimit sets both values.
  rlimit raised = current;
  raised.rlim_cur = current.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return LimitError(errno);
  return AsLimit(raised.rlim_cur);
}

uint64_t DescriptorLimit() {
  rlimit current{};
  // Here 0 stands for a limit that could not be read.
  if (getrlimit(RLIMIT_NOFILE, &current) != 0) return 0;
  return AsLimit(current.rlim_cur);
}

}  // namespace platform
