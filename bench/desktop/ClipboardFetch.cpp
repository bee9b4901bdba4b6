// Fetches and decodes the clipboard's picture `runs` times through the same layer the
// service uses, and prints the median and the picture size: the baseline of a clipboard get.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Clipboard.h"

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<double> ms;
  platform::RgbImage picture;
  (void)platform::ReadClipboardImage();  // starts the desktop thread, like a first request
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    platform::Result<platform::RgbImage> read = platform::ReadClipboardImage();
    if (!read) {
      std::fprintf(stderr, "no picture on the clipboard: %s\n", read.Why().text.c_str());
      return 1;
    }
    picture = std::move(*read);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.2f %u %u\n", ms[ms.size() / 2], picture.width, picture.height);
  return 0;
}
