// How many descriptors (files, sockets, pipes) the process may hold open at once. Windows
// has no such limit of its own: there the process's handle limit (2^24) is reported, and
// raising it succeeds without a change.
#pragma once

#include <cstdint>

#include "platform/Result.h"

namespace platform {

// Raises the process's soft limit to its hard limit, so that the service is not held to a
// small default while the system allows more. The limit now in force; on failure the limit
// stays as it was (DescriptorLimit() tells it) and the error's text is the system's words.
Result<uint64_t> RaiseDescriptorLimit();

// The limit now in force; 0 when it cannot be read, UINT64_MAX when there is none.
uint64_t DescriptorLimit();

}  // namespace platform
