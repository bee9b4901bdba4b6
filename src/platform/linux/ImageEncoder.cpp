// JPEG through TurboJPEG; PNG written here around libdeflate, because a general-purpose
// deflate at its default level takes most of a second on a noisy full-screen picture.
#include "platform/ImageEncoder.h"

#include <libdeflate.h>
#include <turbojpeg.h>

#include <cstring>
#include <limits>
#include <memory>

namespace platform {
namespace {

// cjpeg's default; TurboJPEG itself has none.
constexpr int kJpegQuality = 75;
// Level 1 is several times faster than the higher levels and still far smaller than raw.
constexpr int kDeflateLevel = 1;

bool Valid(const RgbImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgb.size() == size_t{image.width} * image.height * 3;
}

Error NoPicture() { return {Error::Kind::Failed, 0, "no picture of the size it gives, or one too large"}; }
Error EncoderFailed(const char* encoder) { return {Error::Kind::Failed, 0, std::string(encoder) + " failed"}; }

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One chunk: length, type, data, CRC over type and data.
void AppendChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data,
                 size_t size) {
  size_t at = out.size();
  out.resize(at + 12 + size);
  uint8_t* p = out.data() + at;
  PutBe32(p, static_cast<uint32_t>(size));
  std::memcpy(p + 4, type, 4);
  if (size) std::memcpy(p + 8, data, size);
  uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, p + 4, 4 + size));
  PutBe32(p + 8 + size, crc);
}

// Filter "Sub" on every row: one subtraction per byte, and it turns smooth areas into runs
// of small values that even the fastest deflate level packs well.
std::vector<uint8_t> FilterRows(const RgbImage& image) {
  size_t rowBytes = size_t{image.width} * 3;
  std::vector<uint8_t> filtered(image.height * (rowBytes + 1));
  uint8_t* dst = filtered.data();
  const uint8_t* src = image.rgb.data();
  for (uint32_t y = 0; y < image.height; ++y) {
    *dst++ = 1;  // Sub
    std::memcpy(dst, src, 3);
    for (size_t i = 3; i < rowBytes; ++i) dst[i] = static_cast<uint8_t>(src[i] - src[i - 3]);
    dst += rowBytes;
    src += rowBytes;
  }
  return filtered;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Noise (photos with grain, dithered pictures) does not shrink at all, yet even the fastest
// deflate level spends most of its time looking for matches in it. A sample from eight
// places of the picture decides: when it does not shrink, the data is stored as it is
// (deflate level 0: still a valid stream, at copying speed).
bool LooksIncompressible(const std::vector<uint8_t>& data, libdeflate_compressor* fast) {
  constexpr size_t kPieces = 8, kPiece = 8192;
  if (data.size() < kPieces * kPiece * 4) return false;
  std::vector<uint8_t> sample;
  sample.reserve(kPieces * kPiece);
  for (size_t i = 0; i < kPieces; ++i) {
    const uint8_t* at = data.data() + (data.size() - kPiece) * i / (kPieces - 1);
    sample.insert(sample.end(), at, at + kPiece);
  }
  std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(fast, sample.size()));
  size_t n = libdeflate_zlib_compress(fast, sample.data(), sample.size(), packed.data(), packed.size());
  return n == 0 || n > sample.size() * 97 / 100;
}

}  // namespace

Result<std::vector<uint8_t>> EncodeJpeg(const RgbImage& image) {
  if (!Valid(image) || image.width > std::numeric_limits<int>::max() / 3 ||
      image.height > static_cast<uint32_t>(std::numeric_limits<int>::max()))
    return NoPicture();
  tjhandle handle = tjInitCompress();
  if (!handle) return EncoderFailed("TurboJPEG");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(handle, image.rgb.data(), static_cast<int>(image.width), 0,
                       static_cast<int>(image.height), TJPF_RGB, &jpeg, &size, TJSAMP_420,
                       kJpegQuality, 0);
  std::vector<uint8_t> out;
  if (rc == 0 && jpeg && size > 0) out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  if (out.empty()) return EncoderFailed("TurboJPEG");
  return out;
}

Result<std::vector<uint8_t>> EncodePng(const RgbImage& image) {
  // PNG dimensions are at most 2^31 - 1.
  if (!Valid(image) || image.width > 0x7FFFFFFFu || image.height > 0x7FFFFFFFu) return NoPicture();
  std::vector<uint8_t> filtered = FilterRows(image);
  Compressor compressor(libdeflate_alloc_compressor(kDeflateLevel));
  if (!compressor) return EncoderFailed("libdeflate");
  if (LooksIncompressible(filtered, compressor.get())) {
    compressor.reset(libdeflate_alloc_compressor(0));
    if (!compressor) return EncoderFailed("libdeflate");
  }
  size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered.size());
  if (bound > 0x7FFFFFFFu) return NoPicture();  // one IDAT chunk holds at most 2^31 - 1 bytes

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> out;
  uint8_t header[13];
  PutBe32(header, image.width);
  PutBe32(header + 4, image.height);
  header[8] = 8;   // bits per sample
  header[9] = 2;   // colour type: RGB
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // no interlace

  out.reserve(8 + 25 + 12 + bound + 12);
  out.assign(kSignature, kSignature + 8);
  AppendChunk(out, "IHDR", header, sizeof header);
  // The IDAT chunk is compressed straight into place.
  size_t at = out.size();
  out.resize(at + 8 + bound);
  size_t packed = libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(),
                                           out.data() + at + 8, bound);
  if (packed == 0) return EncoderFailed("libdeflate");
  out.resize(at + 8 + packed + 4);
  uint8_t* chunk = out.data() + at;
  PutBe32(chunk, static_cast<uint32_t>(packed));
  std::memcpy(chunk + 4, "IDAT", 4);
  PutBe32(chunk + 8 + packed, static_cast<uint32_t>(libdeflate_crc32(0, chunk + 4, 4 + packed)));
  AppendChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace platform
