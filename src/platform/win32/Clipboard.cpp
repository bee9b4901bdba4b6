// The Windows clipboard's device-independent bitmap (CF_DIB), drawn one to one into a bitmap
// compatible with the screen and read back as RGB: so the picture has the screen's colours
// and no alpha, whatever the format of the bitmap on the clipboard. The clipboard is opened
// without an owner window and closed again before each request ends. Requests run on the
// desktop thread; the caller waits for the answer at most kAnswerTimeout (a clipboard owner
// that renders on demand may be slow or hung).
#include "platform/Clipboard.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <optional>

#include "platform/DesktopThread.h"

namespace platform {
namespace {

constexpr auto kAnswerTimeout = std::chrono::milliseconds(1000);

template <class T>
bool WaitFor(std::future<T>& result) {
  return result.wait_for(kAnswerTimeout) == std::future_status::ready;
}

// Open and closed around one use; OpenClipboard fails at once while another program has it.
class COpenClipboard {
 public:
  COpenClipboard() : m_bOpen(::OpenClipboard(nullptr) != FALSE) {}
  ~COpenClipboard() {
    if (m_bOpen) ::CloseClipboard();
  }
  COpenClipboard(const COpenClipboard&) = delete;
  COpenClipboard& operator=(const COpenClipboard&) = delete;
  bool IsOpen() const { return m_bOpen; }

 private:
  bool m_bOpen;
};

class CLockedGlobal {
 public:
  explicit CLockedGlobal(HGLOBAL memory)
      : m_hMemory(memory), m_pData(memory ? ::GlobalLock(memory) : nullptr) {}
  ~CLockedGlobal() {
    if (m_pData) ::GlobalUnlock(m_hMemory);
  }
  CLockedGlobal(const CLockedGlobal&) = delete;
  CLockedGlobal& operator=(const CLockedGlobal&) = delete;
  const uint8_t* Data() const { return static_cast<const uint8_t*>(m_pData); }
  size_t Size() const { return m_pData ? ::GlobalSize(m_hMemory) : 0; }

 private:
  HGLOBAL m_hMemory;
  void* m_pData;
};

// Where the pixel array of a packed DIB begins: after the header, the three colour masks
// that follow a BITMAPINFOHEADER with BI_BITFIELDS, and the colour table. 0 when the header
// is unusable or the block is too small for what it announces.
size_t PixelOffset(const uint8_t* dib, size_t size) {
  if (size < sizeof(BITMAPINFOHEADER)) return 0;
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib, sizeof header);
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > size || header.biWidth <= 0 ||
      header.biHeight == 0 || header.biHeight == std::numeric_limits<LONG>::min() ||
      header.biPlanes != 1)
    return 0;
  uint64_t offset = header.biSize;
  if (header.biCompression == BI_BITFIELDS && header.biSize == sizeof(BITMAPINFOHEADER))
    offset += 3 * sizeof(DWORD);
  uint64_t colours = header.biClrUsed;
  if (colours == 0 && header.biBitCount <= 8) colours = uint64_t{1} << header.biBitCount;
  offset += colours * sizeof(RGBQUAD);
  uint64_t pixels = 0;
  if (header.biCompression == BI_RGB || header.biCompression == BI_BITFIELDS) {
    uint64_t stride = (uint64_t{static_cast<uint32_t>(header.biWidth)} * header.biBitCount + 31) / 32 * 4;
    uint64_t rows = header.biHeight < 0 ? -int64_t{header.biHeight} : header.biHeight;
    pixels = stride * rows;
  } else {
    pixels = header.biSizeImage;  // run-length encoded: the header gives the size
  }
  if (pixels == 0 || offset + pixels > size) return 0;
  return static_cast<size_t>(offset);
}

class CScreenBitmap {
 public:
  CScreenBitmap(int width, int height) {
    m_hScreen = ::GetDC(nullptr);
    if (!m_hScreen) return;
    m_hMemory = ::CreateCompatibleDC(m_hScreen);
    m_hBitmap = ::CreateCompatibleBitmap(m_hScreen, width, height);
    if (m_hMemory && m_hBitmap) m_hOld = ::SelectObject(m_hMemory, m_hBitmap);
  }
  ~CScreenBitmap() {
    if (m_hOld) ::SelectObject(m_hMemory, m_hOld);
    if (m_hBitmap) ::DeleteObject(m_hBitmap);
    if (m_hMemory) ::DeleteDC(m_hMemory);
    if (m_hScreen) ::ReleaseDC(nullptr, m_hScreen);
  }
  CScreenBitmap(const CScreenBitmap&) = delete;
  CScreenBitmap& operator=(const CScreenBitmap&) = delete;

  bool Ready() const { return m_hOld != nullptr; }
  HDC Surface() const { return m_hMemory; }
  HBITMAP Bitmap() const { return m_hBitmap; }
  // Takes the bitmap out of the surface: it must not be selected into one while it is read.
  void Deselect() {
    if (m_hOld) ::SelectObject(m_hMemory, m_hOld);
    m_hOld = nullptr;
  }

 private:
  HDC m_hScreen = nullptr;
  HDC m_hMemory = nullptr;
  HBITMAP m_hBitmap = nullptr;
  HGDIOBJ m_hOld = nullptr;
};

// The bitmap's pixels as rows of R, G, B, top to bottom.
bool ReadRgb(CScreenBitmap& bitmap, int width, int height, RgbImage& out) {
  const size_t stride = (size_t{static_cast<uint32_t>(width)} * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> bgr(stride * static_cast<size_t>(height));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  bitmap.Deselect();
  if (::GetDIBits(bitmap.Surface(), bitmap.Bitmap(), 0, static_cast<UINT>(height), bgr.data(),
                  &info, DIB_RGB_COLORS) != height)
    return false;
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  out.rgb.resize(size_t{out.width} * out.height * 3);
  uint8_t* dst = out.rgb.data();
  for (size_t y = 0; y < out.height; ++y) {
    const uint8_t* src = bgr.data() + y * stride;
    for (size_t x = 0; x < out.width; ++x, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  return true;
}

// Runs on the desktop thread.
std::optional<RgbImage> CaptureClipboardImage() {
  COpenClipboard clipboard;
  if (!clipboard.IsOpen()) return std::nullopt;
  CLockedGlobal dib(::GetClipboardData(CF_DIB));
  const uint8_t* data = dib.Data();
  size_t offset = data ? PixelOffset(data, dib.Size()) : 0;
  if (offset == 0) return std::nullopt;
  const auto* header = reinterpret_cast<const BITMAPINFO*>(data);
  const int width = header->bmiHeader.biWidth;
  // Rows stored top to bottom (a negative height) are drawn as such, at the absolute height.
  const int height = header->bmiHeader.biHeight < 0 ? -header->bmiHeader.biHeight
                                                     : header->bmiHeader.biHeight;
  try {
    CScreenBitmap screen(width, height);
    if (!screen.Ready()) return std::nullopt;
    if (::StretchDIBits(screen.Surface(), 0, 0, width, height, 0, 0, width, height,
                        data + offset, header, DIB_RGB_COLORS, SRCCOPY) == 0)
      return std::nullopt;
    RgbImage image;
    if (!ReadRgb(screen, width, height, image)) return std::nullopt;
    return image;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

bool ClipboardOffersImage() {
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  const Result<> posted = RunOnDesktopThread([answer] {
    COpenClipboard clipboard;
    answer->set_value(clipboard.IsOpen() && ::GetClipboardData(CF_DIB) != nullptr);
  });
  return posted && WaitFor(result) && result.get();
}

Result<RgbImage> ReadClipboardImage() {
  auto answer = std::make_shared<std::promise<std::optional<RgbImage>>>();
  auto result = answer->get_future();
  const Result<> posted = RunOnDesktopThread([answer] { answer->set_value(CaptureClipboardImage()); });
  if (!posted) return posted.Why();
  if (!WaitFor(result)) return Error{Error::Kind::Failed, 0, "the clipboard's owner did not answer in time"};
  std::optional<RgbImage> image = result.get();
  if (!image) return Error{Error::Kind::NotFound, 0, "no picture the clipboard can give"};
  return std::move(*image);
}

}  // namespace platform
