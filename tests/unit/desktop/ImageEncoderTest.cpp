// The encoders give files that standard decoders read back: PNG exactly, without alpha.
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <random>

#include "platform/ImageEncoder.h"

namespace {

// Rows are packed without padding, three bytes per pixel. The generator is seeded from the size
// alone, so a size gives the same picture on every run. Of each eight rows the first three are
// noise, unless allNoise is set.
platform::RgbImage TestPicture(uint32_t width, uint32_t height, bool allNoise = false) {
  platform::RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(size_t{width} * height * 3);
  std::mt19937 random(width * 7919 + height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &image.rgb[(size_t{y} * width + x) * 3];
      // A gradient with a noisy band: smooth areas and noise both occur on screens.
      bool noisy = allNoise || y % 8 < 3;
      // The cast keeps the low 8 bits, so the gradient wraps: x = 100 gives 300, stored as 44.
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
// A width of 37 makes rows of 111 bytes, no multiple of four, so padding added to rows would show
// up as shifted pixels.
const Size kSizes[] = {{1, 1}, {1, 9}, {37, 23}, {640, 480}, {1920, 1080}};

// Pure noise takes the encoder's stored path, the rest its compressing path.
TEST(ImageEncoder, PngDecodesBackExactlyAsRgb) {
  // Two variants per size: variant 7 is size 3, 640x480, as pure noise.
  for (int variant = 0; variant < 2 * static_cast<int>(std::size(kSizes)); ++variant) {
    Size s = kSizes[variant / 2];
    bool allNoise = variant % 2 == 1;
    platform::RgbImage image = TestPicture(s.width, s.height, allNoise);
    std::vector<uint8_t> file;
    ASSERT_TRUE(platform::EncodePng(image, file));

    png_image decoded{};
    // libpng's simplified reader needs a zeroed structure with the version set before reading
    // begins.
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, file.data(), file.size()))
        << decoded.message;
    EXPECT_EQ(decoded.width, s.width);
    EXPECT_EQ(decoded.height, s.height);
    EXPECT_EQ(decoded.format & PNG_FORMAT_FLAG_ALPHA, 0u);  // no alpha channel in the file
    // The colour type follows the 8-byte signature, the chunk's length and type (8), width and
    // height (8) and the bit depth (1), which puts it at offset 25.
    EXPECT_EQ(file[25], 2) << "colour type RGB";
    // The output format has to be chosen between the two read calls, and before PNG_IMAGE_SIZE,
    // which computes the buffer size from it.
    decoded.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(decoded));
    ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr))
        << decoded.message;
    EXPECT_TRUE(pixels == image.rgb) << s.width << "x" << s.height << (allNoise ? " noise" : "");
    // The raw picture is 921600 bytes, so the file must stay below 460800. Noise hardly compresses
    // and is left out.
    if (s.width == 640 && !allNoise) {
      EXPECT_LT(file.size(), image.rgb.size() / 2) << "smooth rows must shrink";
    }
  }
}

TEST(ImageEncoder, JpegDecodesToTheSameSizeAndColours) {
  for (Size s : kSizes) {
    platform::RgbImage image = TestPicture(s.width, s.height);
    std::vector<uint8_t> file;
    ASSERT_TRUE(platform::EncodeJpeg(image, file));
    ASSERT_GE(file.size(), 4u);
    // FF D8 is the marker that starts every JPEG file.
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);

    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    ASSERT_EQ(tjDecompressHeader3(handle, file.data(), file.size(), &width, &height,
                                  &subsampling, &colourspace),
              0);
    EXPECT_EQ(static_cast<uint32_t>(width), s.width);
    EXPECT_EQ(static_cast<uint32_t>(height), s.height);
    std::vector<uint8_t> pixels(size_t{s.width} * s.height * 3);
    ASSERT_EQ(tjDecompress2(handle, file.data(), file.size(), pixels.data(), width, 0, height,
                            TJPF_RGB, 0),
              0);
    tjDestroy(handle);
    // Lossy, so only the smooth rows are compared, and loosely: a channel mix-up or a
    // shifted row would be far off.
    long error = 0, count = 0;
    for (uint32_t y = 0; y < s.height; ++y) {
      // Only rows 4 to 6 of each eight are compared. Rows 3 and 7 are smooth too but touch a noisy
      // band, whose error the lossy coding can spread to them.
      if (y % 8 < 4 || y % 8 == 7) continue;
      for (size_t i = 0; i < size_t{s.width} * 3; ++i, ++count)
        error += std::abs(pixels[y * size_t{s.width} * 3 + i] - image.rgb[y * size_t{s.width} * 3 + i]);
    }
    // The 1x1 picture has only row 0, which is skipped, so nothing was counted and the division
    // would be by zero.
    if (count > 0) {
      EXPECT_LT(error / count, 24) << s.width << "x" << s.height;
    }
  }
}

// A refused picture must also clear the output, so the three old bytes may not survive. The second
// picture is one byte short of the 48 that 4x4 needs, so its size and data disagree.
TEST(ImageEncoder, EmptyPicturesAreRefused) {
  platform::RgbImage empty;
  std::vector<uint8_t> file{1, 2, 3};
  EXPECT_FALSE(platform::EncodePng(empty, file));
  EXPECT_TRUE(file.empty());
  EXPECT_FALSE(platform::EncodeJpeg(empty, file));
  platform::RgbImage wrong = TestPicture(4, 4);
  wrong.rgb.pop_back();
  EXPECT_FALSE(platform::EncodePng(wrong, file));
}

}  // namespace
