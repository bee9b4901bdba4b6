// The export lookup of every system: the name as given, then without a stdcall decoration.
#include <cctype>

#include "platform/ModuleLoader.h"
#include "platform/common/ModuleLoaderOs.h"

namespace platform {
namespace {

// "_name@N" -> "name" (N decimal, at least one digit); "" when `name` is not decorated.
std::string WithoutStdcallDecoration(const std::string& name) {
  if (name.size() < 4 || name.front() != '_') return {};
  const size_t at = name.rfind('@');
  if (at == std::string::npos || at < 2 || at + 1 == name.size()) return {};
  for (size_t i = at + 1; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return {};
  return name.substr(1, at - 1);
}

}  // namespace

void* FindExport(ModuleHandle module, const std::string& name) {
  if (!module || name.empty()) return nullptr;
  if (void* symbol = os::LookupExport(module, name)) return symbol;
  const std::string plain = WithoutStdcallDecoration(name);
  if (!plain.empty())
    if (void* symbol = os::LookupExport(module, plain)) return symbol;
  return nullptr;
}

}  // namespace platform
