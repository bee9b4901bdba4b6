// Still-picture encoders for pictures handed to pages.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// A picture without alpha: rows top to bottom, 3 bytes (R, G, B) per pixel, no padding.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes
};

// A complete JPEG file (baseline, 4:2:0, quality 75). False on any failure; `out` is then
// empty.
bool EncodeJpeg(const RgbImage& image, std::vector<uint8_t>& out);

// A complete PNG file (8-bit RGB, no alpha), written for speed rather than size. False on
// any failure; `out` is then empty.
bool EncodePng(const RgbImage& image, std::vector<uint8_t>& out);

}  // namespace platform
