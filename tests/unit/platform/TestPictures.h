// Pictures for the image encoder tests of both systems (ImageEncoderLinuxTest.cpp with
// libjpeg-turbo and libpng, ImageEncoderWinTest.cpp with the Windows decoders).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "platform/ImageEncoder.h"

namespace testpictures {

// A gradient with a noisy band (smooth areas and noise both occur on screens), or noise
// alone; the same picture for the same size every time.
inline platform::RgbImage TestPicture(uint32_t width, uint32_t height, bool allNoise = false) {
  platform::RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(size_t{width} * height * 3);
  std::mt19937 random(width * 7919 + height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &image.rgb[(size_t{y} * width + x) * 3];
      bool noisy = allNoise || y % 8 < 3;
      p[0] = static_cast<uint8_t>(noisy ? random() : x * 3);
      p[1] = static_cast<uint8_t>(noisy ? random() : y * 5);
      p[2] = static_cast<uint8_t>(noisy ? random() : x + y);
    }
  }
  return image;
}

struct Size {
  uint32_t width, height;
};
// Odd widths give rows that need padding to four bytes (inside GDI+ too).
inline constexpr Size kSizes[] = {{1, 1}, {1, 9}, {37, 23}, {640, 480}, {1920, 1080}};

struct Picture {
  Size size;
  bool allNoise;
  platform::RgbImage image;
};

// Each size as a gradient with a noisy band and, with `withNoise`, as noise alone after it.
inline std::vector<Picture> Pictures(bool withNoise) {
  std::vector<Picture> pictures;
  for (Size s : kSizes)
    for (bool allNoise : {false, true})
      if (!allNoise || withNoise) pictures.push_back({s, allNoise, TestPicture(s.width, s.height, allNoise)});
  return pictures;
}

// A JPEG file's start and end markers (SOI, EOI).
inline void ExpectJpegMarkers(const std::vector<uint8_t>& file) {
  ASSERT_GE(file.size(), 4u);
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xD8);
  EXPECT_EQ(file[file.size() - 2], 0xFF);
  EXPECT_EQ(file[file.size() - 1], 0xD9);
}

// How far a decoded JPEG (`pixels`, RGB) is off `image` on average: lossy, so only the smooth
// rows are compared, and loosely (a channel mix-up or a shifted row would be far off). None
// when the picture has no smooth row.
inline std::optional<long> SmoothRowsError(const std::vector<uint8_t>& pixels, const platform::RgbImage& image) {
  long error = 0, count = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    if (y % 8 < 4 || y % 8 == 7) continue;
    for (size_t i = 0; i < size_t{image.width} * 3; ++i, ++count)
      error += std::abs(pixels[y * size_t{image.width} * 3 + i] - image.rgb[y * size_t{image.width} * 3 + i]);
  }
  if (count == 0) return std::nullopt;
  return error / count;
}

// Both encoders refuse an empty picture and one whose pixels do not fill its size, with a
// reason.
inline void ExpectEmptyAndShortPicturesRefused() {
  platform::RgbImage empty;
  platform::RgbImage wrong = TestPicture(4, 4);
  wrong.rgb.pop_back();
  for (const platform::RgbImage* image : {&empty, &wrong}) {
    for (const auto& encoded : {platform::EncodePng(*image), platform::EncodeJpeg(*image)}) {
      ASSERT_FALSE(encoded);
      EXPECT_NE(encoded.Why().text, "");
    }
  }
}

}  // namespace testpictures
