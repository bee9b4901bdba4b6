// The GDI+ encoders give files that the system's decoders read back: PNG exactly, without
// alpha; JPEG at the same size and close in colour.
#include <gtest/gtest.h>

#include "WinPictures.h"
#include "platform/ImageEncoder.h"
#include "TestPictures.h"

namespace {

TEST(ImageEncoderWin, PngDecodesBackExactlyAsRgb) {
  for (const auto& [s, allNoise, image] : testpictures::Pictures(true)) {
    const platform::Result<std::vector<uint8_t>> encoded = platform::EncodePng(image);
    ASSERT_TRUE(encoded) << encoded.Why().text;
    const std::vector<uint8_t>& file = *encoded;
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 of length, 4 of type, 13 of
    // data, 4 of checksum. The check is fatal so that the fixed offsets read below lie inside the
    // file.
    ASSERT_GT(file.size(), 33u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    // Width takes offsets 16 to 19 and height 20 to 23, so bit depth is at 24 and colour type at
    // 25.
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
  for (const auto& [s, allNoise, image] : testpictures::Pictures(false)) {
    const platform::Result<std::vector<uint8_t>> encoded = platform::EncodeJpeg(image);
    ASSERT_TRUE(encoded) << encoded.Why().text;
    const std::vector<uint8_t>& file = *encoded;
    // Ends this test when the helper fails fatally, which by itself would only return from the
    // helper.
    ASSERT_NO_FATAL_FAILURE(testpictures::ExpectJpegMarkers(file));

    winpictures::Decoded decoded = winpictures::Decode(file);
    ASSERT_TRUE(decoded.ok);
    // Fatal, unlike in the PNG test, so that colours are compared only between pictures of one
    // size.
    ASSERT_EQ(decoded.image.width, s.width);
    ASSERT_EQ(decoded.image.height, s.height);
    if (const std::optional<long> error = testpictures::SmoothRowsError(decoded.image.rgb, image)) {
      EXPECT_LT(*error, 24) << s.width << "x" << s.height;
    }
  }
}

TEST(ImageEncoderWin, EmptyPicturesAreRefused) { testpictures::ExpectEmptyAndShortPicturesRefused(); }

}  // namespace
