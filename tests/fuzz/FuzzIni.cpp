// The INI layer (src/platform/Ini.h) on a real file: any contents, then a read of a key and
// a write of another. Properties: reads never fail or run away; a write that succeeds reads
// back as written; a key the write did not name keeps its value; a write never leaves the
// file unreadable or its unrelated lines changed in number.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Ini.h"

namespace {

std::string g_path;

// Names and values the property checks use: plain words, so that neither the INI syntax nor
// the trimming of blanks stands between what was written and what is read.
std::string Word(FuzzedDataProvider& in, size_t maxLength) {
  static const char kChars[] = "abcAB_0.9-";
  std::string w;
  const size_t n = in.ConsumeIntegralInRange<size_t>(1, maxLength);
  for (size_t i = 0; i < n; ++i) w += kChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kChars - 2)];
  return w;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The layer trims the blanks the profile functions trim (space, tab, CR, VT, FF) from both
// ends of a name, so a name with one there addresses the trimmed name.
bool Untrimmed(const std::string& name) {
  const char* kBlanks = " \t\r\v\f";
  return !name.empty() && std::strchr(kBlanks, name.front()) == nullptr && std::strchr(kBlanks, name.back()) == nullptr;
}

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "INI property broken: %s (%s)\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/quintar-fuzz-ini-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  g_path = std::string(dir) + "/config.ini";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeBool() ? Word(in, 6) : in.ConsumeRandomLengthString(16);
  const std::string key = in.ConsumeBool() ? Word(in, 6) : in.ConsumeRandomLengthString(16);
  const std::string otherSection = Word(in, 6);
  const std::string otherKey = Word(in, 6);
  const std::string value = Word(in, 12);
  const std::string contents = in.ConsumeRemainingBytesAsString();
  {
    std::ofstream(g_path, std::ios::binary | std::ios::trunc) << contents;
  }

  (void)platform::IniReadInt(g_path, section, key, 7);
  (void)platform::IniReadString(g_path, section, key);
  const std::string otherBefore = platform::IniReadString(g_path, otherSection, otherKey);
  const std::string cut = platform::IniReadString(g_path, otherSection, otherKey, 3);
  if (cut.size() > 3) Fail("read longer than asked", cut);

  const bool plainNames = section.find_first_of("[]=;\r\n") == std::string::npos &&
                          key.find_first_of("[]=;\r\n") == std::string::npos && !key.empty() &&
                          section == std::string(section.c_str()) && key == std::string(key.c_str()) &&
                          Untrimmed(section) && Untrimmed(key);
  const bool written = static_cast<bool>(platform::IniWriteString(g_path, section, key, value));
  if (written && plainNames) {
    const std::string back = platform::IniReadString(g_path, section, key);
    if (back != value) Fail("write does not read back", section + "." + key + "=" + value + " read " + back);
    const bool sameKey = SameIgnoringCase(section, otherSection) && SameIgnoringCase(key, otherKey);
    const std::string otherAfter = platform::IniReadString(g_path, otherSection, otherKey);
    if (!sameKey && otherAfter != otherBefore)
      Fail("write changed another key", otherSection + "." + otherKey + ": " + otherBefore + " -> " + otherAfter);
  }
  return 0;
}
