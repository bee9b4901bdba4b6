// The GDI+ encoders give files that the system's decoders read back: PNG exactly, without
// alpha; JPEG at the same size and close in colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "WinPictures.h"
#include "platform/ImageEncoder.h"

namespace {

platform::RgbImage TestPicture(uint32_t width, uint32_t height, bool allNoise = false) {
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
// Odd widths give rows that need padding to four bytes inside GDI+.
const Size kSizes[] = {{1, 1}, {1, 9}, {37, 23}, {640, 480}, {1920, 1080}};

TEST(ImageEncoderWin, PngDecodesBackExactlyAsRgb) {
  for (int variant = 0; variant < 2 * static_cast<int>(std::size(kSizes)); ++variant) {
    Size s = kSizes[variant / 2];
    bool allNoise = variant % 2 == 1;
    platform::RgbImage image = TestPicture(s.width, s.height, allNoise);
    std::vector<uint8_t> file;
    ASSERT_TRUE(platform::EncodePng(image, file));
    ASSERT_GT(file.size(), 33u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    EXPECT_EQ(file[24], 8) << "8 bits per sample";
    EXPECT_EQ(file[25], 2) << "colour type RGB";

    winpictures::Decoded decoded = winpictures::Decode(file);
    ASSERT_TRUE(decoded.ok);
    EXPECT_FALSE(decoded.alpha);
    EXPECT_EQ(decoded.image.width, s.width);
    EXPECT_EQ(decoded.image.height, s.height);
    EXPECT_TRUE(decoded.image.rgb == image.rgb)
        << s.width << "x" << s.height << (allNoise ? " noise" : "");
  }
}

TEST(ImageEncoderWin, JpegDecodesToTheSameSizeAndColours) {
  for (Size s : kSizes) {
    platform::RgbImage image = TestPicture(s.width, s.height);
    std::vector<uint8_t> file;
    ASSERT_TRUE(platform::EncodeJpeg(image, file));
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file[file.size() - 1], 0xD9);

    winpictures::Decoded decoded = winpictures::Decode(file);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.image.width, s.width);
    ASSERT_EQ(decoded.image.height, s.height);
    // Lossy, so only the smooth rows are compared, and loosely: a channel mix-up or a
    // shifted row would be far off.
    const std::vector<uint8_t>& pixels = decoded.image.rgb;
    long error = 0, count = 0;
    for (uint32_t y = 0; y < s.height; ++y) {
      if (y % 8 < 4 || y % 8 == 7) continue;
      for (size_t i = 0; i < size_t{s.width} * 3; ++i, ++count)
        error += std::abs(pixels[y * size_t{s.width} * 3 + i] - image.rgb[y * size_t{s.width} * 3 + i]);
    }
    if (count > 0) {
      EXPECT_LT(error / count, 24) << s.width << "x" << s.height;
    }
  }
}

TEST(ImageEncoderWin, EmptyPicturesAreRefused) {
  platform::RgbImage empty;
  std::vector<uint8_t> file{1, 2, 3};
  EXPECT_FALSE(platform::EncodePng(empty, file));
  EXPECT_TRUE(file.empty());
  file = {1, 2, 3};
  EXPECT_FALSE(platform::EncodeJpeg(empty, file));
  EXPECT_TRUE(file.empty());
  platform::RgbImage wrong = TestPicture(4, 4);
  wrong.rgb.pop_back();
  EXPECT_FALSE(platform::EncodePng(wrong, file));
  EXPECT_FALSE(platform::EncodeJpeg(wrong, file));
}

}  // namespace
