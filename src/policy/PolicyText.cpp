/*
 * Copies a file's bytes with one byte of lookahead, so line ends are folded as the text is read.
 */
#include "policy/PolicyText.h"

#include <cstdio>
#include <memory>

namespace {
constexpr int kCtrlZ = 0x1A;
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

int32_t ReadTextModeFile(const std::string& path, uint8_t* buffer, size_t capacity) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return -1;
  size_t n = 0;
  int c = std::fgetc(file.get());
  while (n < capacity && c != EOF && c != kCtrlZ) {
    int next = std::fgetc(file.get());
    // Only a CR directly before an LF is dropped: CR CR LF becomes CR LF.
    if (c == '\r' && next == '\n') {
      c = next;
      next = std::fgetc(file.get());
    }
    buffer[n++] = static_cast<uint8_t>(c);
    c = next;
  }
  return static_cast<int32_t>(n);
}
