// Still-picture encoders for pictures handed to pages.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Result.h"

namespace platform {

// A picture without alpha: rows top to bottom, 3 bytes (R, G, B) per pixel, no padding.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes
};

// A complete JPEG file (baseline, 4:2:0, quality 75), never empty. Fails for a picture whose
// pixels do not fill its size (or an empty one) and when the encoder fails.
Result<std::vector<uint8_t>> EncodeJpeg(const RgbImage& image);

// A complete PNG file (8-bit RGB, no alpha), written for speed rather than size, never
// empty. Fails as EncodeJpeg does.
Result<std::vector<uint8_t>> EncodePng(const RgbImage& image);

}  // namespace platform
