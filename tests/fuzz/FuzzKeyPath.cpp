// The key-path parsers of commands 55 and 56 (src/core/Config.h). Properties from their
// rules: a section under 128 characters without leading blanks, a key of 1 to 127
// characters without blanks (and, for a key value, without "="), a value of 1 to 1023
// characters; all of them parts of the text, in that order.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/Config.h"

namespace {

void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "key path property broken: %s in \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

void CheckNames(const KeyPath& p, std::string_view text) {
  if (p.section.size() >= 128) Fail("section of 128 characters or more", text);
  if (!p.section.empty() && p.section.front() == ' ') Fail("section with a leading blank", text);
  if (p.key.empty() || p.key.size() >= 128) Fail("key length", text);
  if (p.key.find(' ') != std::string::npos) Fail("key with a blank", text);
  if (p.section.find('.') != std::string::npos) Fail("section with a dot", text);
  const std::string head = p.section + "." + p.key;
  if (text.find(head) == std::string_view::npos) Fail("section.key not in the text", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto p = ParseKeyPath(text)) {
    CheckNames(*p, text);
    if (!p->value.empty()) Fail("key path with a value", text);
  }
  if (auto p = ParseKeyValue(text)) {
    CheckNames(*p, text);
    if (p->key.find('=') != std::string::npos) Fail("key with =", text);
    if (p->value.empty() || p->value.size() >= 1024) Fail("value length", text);
    if (text.size() < p->value.size() || text.substr(text.size() - p->value.size()) != p->value)
      Fail("value is not the end of the text", text);
  }
  return 0;
}
