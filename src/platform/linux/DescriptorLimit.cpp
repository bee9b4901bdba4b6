#include "platform/DescriptorLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

uint64_t AsLimit(rlim_t value) { return value == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(value); }

}  // namespace

bool RaiseDescriptorLimit(uint64_t& limit, std::string& error) {
  rlimit current{};
  if (getrlimit(RLIMIT_NOFILE, &current) != 0) {
    error = std::strerror(errno);
    limit = 0;
    return false;
  }
  limit = AsLimit(current.rlim_cur);
  if (current.rlim_cur == current.rlim_max) return true;
  rlimit raised = current;
  raised.rlim_cur = current.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    error = std::strerror(errno);
    return false;
  }
  limit = AsLimit(raised.rlim_cur);
  return true;
}

uint64_t DescriptorLimit() {
  rlimit current{};
  if (getrlimit(RLIMIT_NOFILE, &current) != 0) return 0;
  return AsLimit(current.rlim_cur);
}

}  // namespace platform
