// Linux tools are started from a terminal, which already has their line: no box to show.
#include "platform/Notice.h"

namespace platform {

void ShowNotice(const std::string&, const std::string&, bool) {}

}  // namespace platform
