// The encoders give files that standard decoders read back: PNG exactly, without alpha.
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include "platform/ImageEncoder.h"
#include "TestPictures.h"

namespace {

// Pure noise takes the encoder's stored path, the rest its compressing path.
TEST(ImageEncoderLinux, PngDecodesBackExactlyAsRgb) {
  for (const auto& [s, allNoise, image] : testpictures::Pictures(true)) {
    const platform::Result<std::vector<uint8_t>> encoded = platform::EncodePng(image);
    ASSERT_TRUE(encoded) << encoded.Why().text;
    const std::vector<uint8_t>& file = *encoded;

    // libpng's simplified API needs the struct zeroed and its version set before the first call.
    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, file.data(), file.size()))
        << decoded.message;
    EXPECT_EQ(decoded.width, s.width);
    EXPECT_EQ(decoded.height, s.height);
    EXPECT_EQ(decoded.format & PNG_FORMAT_FLAG_ALPHA, 0u);  // no alpha channel in the file
    // Offset 25 is the colour type: 8 signature bytes, 4 of chunk length, 4 of chunk type, 4 each
    // of width and height and 1 of bit depth come before it.
    EXPECT_EQ(file[25], 2) << "colour type RGB";
    // Set before the buffer is sized, since PNG_IMAGE_SIZE counts by this format: 3 bytes a pixel.
    // The row stride of 0 passed below then means packed rows.
    decoded.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(decoded));
    ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr))
        << decoded.message;
    EXPECT_TRUE(pixels == image.rgb) << s.width << "x" << s.height << (allNoise ? " noise" : "");
    // A row of 640 pixels is 1920 raw bytes, so the file must average under 960 a row.
    if (s.width == 640 && !allNoise) {
      EXPECT_LT(file.size(), image.rgb.size() / 2) << "smooth rows must shrink";
    }
  }
}

TEST(ImageEncoderLinux, JpegDecodesToTheSameSizeAndColours) {
  for (const auto& [s, allNoise, image] : testpictures::Pictures(false)) {
    const platform::Result<std::vector<uint8_t>> encoded = platform::EncodeJpeg(image);
    ASSERT_TRUE(encoded) << encoded.Why().text;
    const std::vector<uint8_t>& file = *encoded;
    // A fatal failure inside the helper only leaves the helper; the macro is what ends this test
    // before the file is decoded.
    ASSERT_NO_FATAL_FAILURE(testpictures::ExpectJpegMarkers(file));

    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    ASSERT_EQ(tjDecompressHeader3(handle, file.data(), file.size(), &width, &height,
                                  &subsampling, &colourspace),
              0);
    EXPECT_EQ(static_cast<uint32_t>(width), s.width);
    EXPECT_EQ(static_cast<uint32_t>(height), s.height);
    std::vector<uint8_t> pixels(size_t{s.width} * s.height * 3);
    // A pitch of 0 means packed rows of width * 3 bytes, as the buffer is sized.
    ASSERT_EQ(tjDecompress2(handle, file.data(), file.size(), pixels.data(), width, 0, height,
                            TJPF_RGB, 0),
              0);
    tjDestroy(handle);
    // Without a value there is no colour error to judge, and only the size counts.
    if (const std::optional<long> error = testpictures::SmoothRowsError(pixels, image)) {
      EXPECT_LT(*error, 24) << s.width << "x" << s.height;
    }
  }
}

TEST(ImageEncoderLinux, EmptyPicturesAreRefused) { testpictures::ExpectEmptyAndShortPicturesRefused(); }

}  // namespace
