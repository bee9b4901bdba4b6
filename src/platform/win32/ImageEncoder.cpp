// JPEG and PNG through the GDI+ encoders installed with the system. No encoder parameters are
// passed: the encoders' own defaults apply.
#include "platform/ImageEncoder.h"

// clang-format off
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
// clang-format on

#include <cstring>
#include <limits>
#include <mutex>

namespace platform {
namespace {

namespace gp = Gdiplus;
namespace flat = Gdiplus::DllExports;

bool Valid(const RgbImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgb.size() == size_t{image.width} * image.height * 3;
}

// GDI+ is started once, on first use, and left running until the process ends: shutting it
// down while another thread may still encode is not worth the few threads it keeps.
bool GdiplusReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    ULONG_PTR token = 0;
    gp::GdiplusStartupInput input;
    ready = gp::GdiplusStartup(&token, &input, nullptr) == gp::Ok;
  });
  return ready;
}

// The first installed encoder for `format` (ImageFormatJPEG, ImageFormatPNG).
bool FindEncoder(const GUID& format, CLSID& clsid) {
  UINT count = 0, bytes = 0;
  if (flat::GdipGetImageEncodersSize(&count, &bytes) != gp::Ok || count == 0 || bytes == 0)
    return false;
  std::vector<uint8_t> buffer(bytes);
  auto* codecs = reinterpret_cast<gp::ImageCodecInfo*>(buffer.data());
  if (flat::GdipGetImageEncoders(count, bytes, codecs) != gp::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (IsEqualGUID(codecs[i].FormatID, format)) {
      clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

struct CBitmap {
  gp::GpBitmap* m_pBitmap = nullptr;
  ~CBitmap() {
    if (m_pBitmap) flat::GdipDisposeImage(m_pBitmap);
  }
};

struct CStream {
  IStream* m_pStream = nullptr;
  ~CStream() {
    if (m_pStream) m_pStream->Release();
  }
};

// The bytes of a growable memory stream, from its start to its size.
bool CopyStream(IStream* stream, std::vector<uint8_t>& out) {
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart == 0 ||
      stat.cbSize.QuadPart > std::numeric_limits<size_t>::max())
    return false;
  HGLOBAL memory = nullptr;
  if (FAILED(GetHGlobalFromStream(stream, &memory))) return false;
  const void* data = GlobalLock(memory);
  if (!data) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  out.assign(bytes, bytes + static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return true;
}

bool Encode(const RgbImage& image, const GUID& format, std::vector<uint8_t>& out) {
  out.clear();
  if (!Valid(image) || image.width > static_cast<uint32_t>(std::numeric_limits<INT>::max() / 3) ||
      image.height > static_cast<uint32_t>(std::numeric_limits<INT>::max()))
    return false;
  // GDI+ rows are 4-byte aligned, and its 24-bit RGB format stores B, G, R.
  const size_t stride = (size_t{image.width} * 3 + 3) & ~size_t{3};
  if (stride > static_cast<size_t>(std::numeric_limits<INT>::max()) ||
      stride > std::numeric_limits<size_t>::max() / image.height)
    return false;
  CLSID encoder;
  if (!GdiplusReady() || !FindEncoder(format, encoder)) return false;
  try {
    std::vector<uint8_t> pixels(stride * image.height);
    const uint8_t* src = image.rgb.data();
    for (uint32_t y = 0; y < image.height; ++y) {
      uint8_t* dst = pixels.data() + y * stride;
      for (uint32_t x = 0; x < image.width; ++x, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
    }
    CBitmap bitmap;
    if (flat::GdipCreateBitmapFromScan0(static_cast<INT>(image.width),
                                        static_cast<INT>(image.height), static_cast<INT>(stride),
                                        PixelFormat24bppRGB, pixels.data(),
                                        &bitmap.m_pBitmap) != gp::Ok)
      return false;
    CStream stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream.m_pStream))) return false;
    if (flat::GdipSaveImageToStream(bitmap.m_pBitmap, stream.m_pStream, &encoder, nullptr) !=
            gp::Ok ||
        !CopyStream(stream.m_pStream, out)) {
      out.clear();
      return false;
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  return !out.empty();
}

// The file, or why there is none: the picture, or the step of GDI+ that failed, is not told
// apart.
Result<std::vector<uint8_t>> Encoded(const RgbImage& image, const GUID& format) {
  std::vector<uint8_t> out;
  if (!Encode(image, format, out)) return Error{Error::Kind::Failed, 0, "no picture GDI+ could encode"};
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> EncodeJpeg(const RgbImage& image) { return Encoded(image, gp::ImageFormatJPEG); }

Result<std::vector<uint8_t>> EncodePng(const RgbImage& image) { return Encoded(image, gp::ImageFormatPNG); }

}  // namespace platform
