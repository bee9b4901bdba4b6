// Windows sets no descriptor limit of the kind Linux has: sockets and files are handles, and
// a process may hold up to 2^24 of them. That is the limit reported, and there is nothing
// to raise.
#include "platform/DescriptorLimit.h"

namespace platform {
namespace {

constexpr uint64_t kHandleLimit = uint64_t{1} << 24;

}  // namespace

Result<uint64_t> RaiseDescriptorLimit() { return kHandleLimit; }

uint64_t DescriptorLimit() { return kHandleLimit; }

}  // namespace platform
