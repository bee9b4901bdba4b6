// The Windows clipboard picture: device-independent bitmaps of the usual kinds put on the
// clipboard by the test, read back at their own size as RGB without alpha, and encoded into
// files the system's decoders read. Needs a desktop (under Wine: a display).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "WinPictures.h"
#include "platform/Clipboard.h"
#include "platform/ImageEncoder.h"

namespace {

// A colour of the test picture at (x, y), top row first. Every channel is 0 or 255 so that
// formats of fewer bits than 8 per channel hold it exactly too.
void Colour(uint32_t x, uint32_t y, uint8_t rgb[3]) {
  uint32_t v = (x * 5 + y * 3) % 8;
  rgb[0] = v & 1 ? 255 : 0;
  rgb[1] = v & 2 ? 255 : 0;
  rgb[2] = v & 4 ? 255 : 0;
}

platform::RgbImage Expected(uint32_t width, uint32_t height) {
  platform::RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) Colour(x, y, &image.rgb[(size_t{y} * width + x) * 3]);
  return image;
}

enum class Kind {
  Rgb24,          // BI_RGB, 24 bits, bottom-up
  Rgb24TopDown,   // BI_RGB, 24 bits, negative height
  Rgb32Alpha,     // BI_RGB, 32 bits, the fourth byte an alpha of 0 (fully transparent)
  Palette8,       // BI_RGB, 8 bits, biClrUsed 0: a table of 256 colours
  Palette4Used8,  // BI_RGB, 4 bits, biClrUsed 8: a table of 8 colours
  Fields16,       // BI_BITFIELDS, 16 bits 5-6-5, the masks after a BITMAPINFOHEADER
  V5Fields32,     // BITMAPV5HEADER, BI_BITFIELDS, 32 bits, the masks inside the header
};

// A packed DIB of the test picture in the given form.
std::vector<uint8_t> MakeDib(Kind kind, uint32_t width, uint32_t height) {
  const bool v5 = kind == Kind::V5Fields32;
  const WORD bits = kind == Kind::Rgb24 || kind == Kind::Rgb24TopDown ? 24
                    : kind == Kind::Palette8                           ? 8
                    : kind == Kind::Palette4Used8                      ? 4
                    : kind == Kind::Fields16                           ? 16
                                                                       : 32;
  BITMAPV5HEADER header{};
  header.bV5Size = v5 ? sizeof(BITMAPV5HEADER) : sizeof(BITMAPINFOHEADER);
  header.bV5Width = static_cast<LONG>(width);
  header.bV5Height = kind == Kind::Rgb24TopDown ? -static_cast<LONG>(height) : static_cast<LONG>(height);
  header.bV5Planes = 1;
  header.bV5BitCount = bits;
  header.bV5Compression = kind == Kind::Fields16 || v5 ? BI_BITFIELDS : BI_RGB;
  header.bV5ClrUsed = kind == Kind::Palette4Used8 ? 8 : 0;
  if (v5) {
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    header.bV5CSType = 0x73524742;  // LCS_sRGB, 'sRGB'
  }
  std::vector<uint8_t> dib(header.bV5Size);
  std::memcpy(dib.data(), &header, header.bV5Size);
  if (kind == Kind::Fields16) {
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    dib.insert(dib.end(), reinterpret_cast<const uint8_t*>(masks),
               reinterpret_cast<const uint8_t*>(masks) + sizeof masks);
  }
  // Colour tables: entry i is the colour whose bits 0, 1, 2 say red, green, blue; a full
  // table repeats them.
  size_t entries = kind == Kind::Palette8 ? 256 : kind == Kind::Palette4Used8 ? 8 : 0;
  for (size_t i = 0; i < entries; ++i) {
    RGBQUAD q{};
    q.rgbRed = i & 1 ? 255 : 0;
    q.rgbGreen = i & 2 ? 255 : 0;
    q.rgbBlue = i & 4 ? 255 : 0;
    dib.insert(dib.end(), reinterpret_cast<const uint8_t*>(&q),
               reinterpret_cast<const uint8_t*>(&q) + sizeof q);
  }
  const size_t stride = (size_t{width} * bits + 31) / 32 * 4;
  const size_t start = dib.size();
  dib.resize(start + stride * height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t row = kind == Kind::Rgb24TopDown ? y : height - 1 - y;
    uint8_t* p = dib.data() + start + size_t{row} * stride;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t c[3];
      Colour(x, y, c);
      const unsigned index = (c[0] ? 1 : 0) | (c[1] ? 2 : 0) | (c[2] ? 4 : 0);
      switch (bits) {
        case 24:
          p[x * 3] = c[2], p[x * 3 + 1] = c[1], p[x * 3 + 2] = c[0];
          break;
        case 32:
          p[x * 4] = c[2], p[x * 4 + 1] = c[1], p[x * 4 + 2] = c[0], p[x * 4 + 3] = 0;
          break;
        case 8:
          p[x] = static_cast<uint8_t>(index + 8 * (x % 32));  // any of the repeats
          break;
        case 4:
          p[x / 2] = static_cast<uint8_t>(p[x / 2] | (x % 2 ? index : index << 4));
          break;
        case 16: {
          const uint16_t v = static_cast<uint16_t>((c[0] ? 0xF800 : 0) | (c[1] ? 0x07E0 : 0) |
                                                   (c[2] ? 0x001F : 0));
          std::memcpy(p + x * 2, &v, 2);
          break;
        }
      }
    }
  }
  return dib;
}

// Opens the clipboard for the test's own use. Another program of the desktop may hold it for
// a moment (under Wine the X11 driver's clipboard manager opens it after every change to
// offer it to X), so the test waits for its turn where the service would not.
bool OpenForTest(HWND window) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (OpenClipboard(window)) return true;
    Sleep(10);
  }
  return false;
}

// The service's answer once the desktop's other programs have let go of the clipboard: the
// service tries once, so a test that expects a picture asks again while the answer is no.
template <typename Ask>
bool EventuallyTrue(Ask ask) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (ask()) return true;
    Sleep(50);
  }
  return false;
}

// The clipboard's picture, into `picture`; false when there is none.
bool ReadPicture(platform::RgbImage& picture) {
  platform::Result<platform::RgbImage> read = platform::ReadClipboardImage();
  if (read) picture = std::move(*read);
  return static_cast<bool>(read);
}

// A hidden window as the clipboard's owner: SetClipboardData needs one.
class CClipboardOwner {
 public:
  CClipboardOwner() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "QuintarClipboardTest";
    RegisterClassA(&wc);
    m_hWindow = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                wc.hInstance, nullptr);
  }
  ~CClipboardOwner() { DestroyWindow(m_hWindow); }
  CClipboardOwner(const CClipboardOwner&) = delete;
  CClipboardOwner& operator=(const CClipboardOwner&) = delete;

  // Replaces the clipboard's contents with one format; no data empties it.
  bool Put(UINT format, const std::vector<uint8_t>& data) {
    if (!OpenForTest(m_hWindow)) return false;
    EmptyClipboard();
    bool ok = true;
    if (!data.empty()) {
      HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, data.size());
      std::memcpy(GlobalLock(memory), data.data(), data.size());
      GlobalUnlock(memory);
      ok = SetClipboardData(format, memory) != nullptr;
      if (!ok) GlobalFree(memory);
    }
    CloseClipboard();
    return ok;
  }

  HWND Window() const { return m_hWindow; }

 private:
  HWND m_hWindow = nullptr;
};

class ClipboardWin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_Owner.Window(), nullptr)
        << "no window: this test needs a desktop (under Wine a display, such as Xvfb's)";
  }
  CClipboardOwner m_Owner;
};

TEST_F(ClipboardWin, EachKindOfBitmapArrivesAtItsSizeAsRgb) {
  struct Case {
    Kind kind;
    const char* name;
    uint32_t width, height;
  };
  const Case cases[] = {
      {Kind::Rgb24, "24 bits", 37, 23},        {Kind::Rgb24, "24 bits, one pixel", 1, 1},
      {Kind::Rgb24TopDown, "24 bits top-down", 37, 23},
      {Kind::Rgb32Alpha, "32 bits, transparent", 40, 17},
      {Kind::Palette8, "8 bits, 256 colours", 33, 9},
      {Kind::Palette4Used8, "4 bits, 8 colours used", 35, 12},
      {Kind::Fields16, "16 bits 5-6-5", 31, 20},
      {Kind::V5Fields32, "V5 header, 32 bits", 29, 11},
      {Kind::Rgb24, "24 bits, full screen", 1920, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_Owner.Put(CF_DIB, MakeDib(c.kind, c.width, c.height)));
    EXPECT_TRUE(EventuallyTrue([] { return platform::ClipboardOffersImage(); }));
    platform::RgbImage picture;
    ASSERT_TRUE(EventuallyTrue([&] { return ReadPicture(picture); }));
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    EXPECT_TRUE(picture.rgb == Expected(c.width, c.height).rgb);
  }
}

TEST_F(ClipboardWin, TheClipboardPictureEncodesToFilesThatDecodeBack) {
  ASSERT_TRUE(m_Owner.Put(CF_DIB, MakeDib(Kind::Rgb32Alpha, 64, 48)));
  platform::RgbImage picture;
  ASSERT_TRUE(EventuallyTrue([&] { return ReadPicture(picture); }));

  const platform::Result<std::vector<uint8_t>> encodedPng = platform::EncodePng(picture);
  ASSERT_TRUE(encodedPng) << encodedPng.Why().text;
  const std::vector<uint8_t>& png = *encodedPng;
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 4),
            (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(png[25], 2) << "RGB, no alpha";
  winpictures::Decoded decoded = winpictures::Decode(png);
  ASSERT_TRUE(decoded.ok);
  EXPECT_FALSE(decoded.alpha);
  EXPECT_TRUE(decoded.image.rgb == Expected(64, 48).rgb);

  const platform::Result<std::vector<uint8_t>> encodedJpeg = platform::EncodeJpeg(picture);
  ASSERT_TRUE(encodedJpeg) << encodedJpeg.Why().text;
  const std::vector<uint8_t>& jpeg = *encodedJpeg;
  ASSERT_GT(jpeg.size(), 3u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[2], 0xFF);
  decoded = winpictures::Decode(jpeg);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.image.width, 64u);
  EXPECT_EQ(decoded.image.height, 48u);
}

TEST_F(ClipboardWin, NoPictureMeansNone) {
  const std::string text = "no picture here";
  const struct {
    const char* name;
    UINT format;
    std::vector<uint8_t> data;
  } cases[] = {
      {"text only", CF_TEXT, std::vector<uint8_t>(text.begin(), text.end() + 1)},
      {"empty", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_Owner.Put(c.format, c.data));
    EXPECT_FALSE(platform::ClipboardOffersImage());
    platform::RgbImage picture;
    EXPECT_FALSE(ReadPicture(picture));
  }
}

TEST_F(ClipboardWin, ADibSmallerThanItsHeaderSaysIsRefused) {
  std::vector<uint8_t> dib = MakeDib(Kind::Rgb24, 37, 23);
  dib.resize(dib.size() - 100);
  ASSERT_TRUE(m_Owner.Put(CF_DIB, dib));
  platform::RgbImage picture;
  EXPECT_FALSE(ReadPicture(picture));
}

TEST_F(ClipboardWin, AClipboardHeldByAnotherProgramGivesNone) {
  ASSERT_TRUE(m_Owner.Put(CF_DIB, MakeDib(Kind::Rgb24, 8, 8)));
  ASSERT_TRUE(EventuallyTrue([] { return platform::ClipboardOffersImage(); }));
  // Held open by this thread; the requests run on the desktop thread, which cannot open it.
  ASSERT_TRUE(OpenForTest(m_Owner.Window()));
  EXPECT_FALSE(platform::ClipboardOffersImage());
  platform::RgbImage picture;
  EXPECT_FALSE(ReadPicture(picture));
  CloseClipboard();
  EXPECT_TRUE(EventuallyTrue([&] { return ReadPicture(picture); }));
  EXPECT_EQ(picture.width, 8u);
}

}  // namespace
