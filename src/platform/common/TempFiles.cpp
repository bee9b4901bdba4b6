// The naming of the temporary files, the same for every platform's writers.
#include <climits>

#include "platform/TempFiles.h"

namespace platform {
namespace {

constexpr std::string_view kTempMark = ".tmp";

bool IsNumber(std::string_view s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // The writers never put a leading zero.
  return s.size() == 1 || s.front() != '0';
}

}  // namespace

std::string TemporaryName(std::string_view name, uint32_t pid, unsigned count) {
  std::string temp = ".";
  temp += name;
  temp += kTempMark;
  temp += '.';
  temp += std::to_string(pid);
  temp += '.';
  temp += std::to_string(count);
  return temp;
}

uint32_t TemporaryWriterPid(std::string_view name) {
  const size_t countDot = name.rfind('.');
  if (countDot == std::string_view::npos || !IsNumber(name.substr(countDot + 1))) return 0;
  name = name.substr(0, countDot);
  const size_t pidDot = name.rfind('.');
  if (pidDot == std::string_view::npos) return 0;
  const std::string_view pidText = name.substr(pidDot + 1);
  if (!IsNumber(pidText)) return 0;
  name = name.substr(0, pidDot);
  // What is left is ".NAME.tmp" with a NAME of at least one character.
  if (name.size() < 2 + kTempMark.size() || name.front() != '.' ||
      name.substr(name.size() - kTempMark.size()) != kTempMark)
    return 0;
  const unsigned long long pid = std::stoull(std::string(pidText));
  if (pid == 0 || pid > static_cast<unsigned long long>(INT_MAX)) return 0;
  return static_cast<uint32_t>(pid);
}

}  // namespace platform
