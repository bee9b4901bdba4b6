// Reading encoded pictures back on Windows, through the system's own decoders (GDI+), for
// the encoder and clipboard tests.
#pragma once

// clang-format off
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
// clang-format on

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ImageEncoder.h"

namespace winpictures {

// Turns a JPEG or PNG held in memory back into tightly packed R, G, B rows, so that a test can
// compare pixels. Decode has GDI+ started first, once per process through a function-local static
// whose outcome later calls reuse, then puts the bytes behind a COM stream, opens a bitmap on it
// and copies the pixels out. The result's ok flag turns true only after that copy.
inline bool StartGdiplus() {
  static bool ready = [] {
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  }();
  return ready;
}

struct Decoded {
  bool ok = false;
  bool alpha = false;  // the file's pixel format has an alpha channel
  platform::RgbImage image;
};

// Decodes a complete JPEG or PNG file to rows of R, G, B.
inline Decoded Decode(const std::vector<uint8_t>& file) {
  namespace flat = Gdiplus::DllExports;
  Decoded result;
  if (!StartGdiplus() || file.empty()) return result;
  // CreateStreamOnHGlobal needs movable memory, hence the lock around the copy.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, file.size());
  if (!memory) return result;
  std::memcpy(GlobalLock(memory), file.data(), file.size());
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  // TRUE hands the memory to the stream, whose last Release frees it; only when no stream was made
  // must it be freed here.
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return result;
  }
  Gdiplus::GpBitmap* bitmap = nullptr;
  if (flat::GdipCreateBitmapFromStream(stream, &bitmap) == Gdiplus::Ok) {
    UINT width = 0, height = 0;
    Gdiplus::PixelFormat format = 0;
    flat::GdipGetImageWidth(bitmap, &width);
    flat::GdipGetImageHeight(bitmap, &height);
    flat::GdipGetImagePixelFormat(bitmap, &format);
    result.alpha = (format & PixelFormatAlpha) != 0;
    Gdiplus::GpRect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    // Asking for 24 bits per pixel makes GDI+ convert other formats, so the loop below handles a
    // single layout; alpha was noted beforehand because this drops it.
    Gdiplus::BitmapData data{};
    if (flat::GdipBitmapLockBits(bitmap, &all, Gdiplus::ImageLockModeRead, PixelFormat24bppRGB,
                                 &data) == Gdiplus::Ok) {
      result.image.width = width;
      result.image.height = height;
      result.image.rgb.resize(size_t{width} * height * 3);
      for (UINT y = 0; y < height; ++y) {
        // Source rows are padded to a multiple of 4 bytes, the target's are not: at width 3,
        // Stride is 12 but a target row takes 9.
        const auto* src = static_cast<const uint8_t*>(data.Scan0) + y * data.Stride;
        uint8_t* dst = result.image.rgb.data() + size_t{y} * width * 3;
        for (UINT x = 0; x < width; ++x, src += 3, dst += 3) {
          // GDI+ keeps the bytes of a 24-bit pixel as B, G, R, so the outer two are swapped.
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
        }
      }
      flat::GdipBitmapUnlockBits(bitmap, &data);
      result.ok = true;
    }
    flat::GdipDisposeImage(bitmap);
  }
  stream->Release();
  return result;
}

}  // namespace winpictures
