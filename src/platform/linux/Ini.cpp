#include "platform/Ini.h"

namespace platform {
int IniReadInt(const std::string&, const std::string&, const std::string&, int defaultValue) { return defaultValue; }
std::string IniReadString(const std::string&, const std::string&, const std::string&, size_t) { return {}; }
bool IniWriteString(const std::string&, const std::string&, const std::string&, const std::string&) { return false; }
}  // namespace platform
