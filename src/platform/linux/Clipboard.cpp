// The X11 CLIPBOARD selection through GTK 3. Requests are asynchronous on the desktop
// thread; the caller waits for the answer at most kAnswerTimeout. GTK picks the image type
// (PNG, BMP, JPEG, TIFF, ... whatever gdk-pixbuf can load) and handles INCR transfers.
#include "platform/Clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>

#include "platform/DesktopThread.h"

namespace platform {
namespace {

// The first request also waits for the toolkit's first clipboard round trip, which took over
// 1 s on a fully loaded machine; an owner that never answers costs the page this long.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(3000);

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// What a GTK callback receives: the promise, shared with the caller, who may have given up.
template <class T>
using Answer = std::shared_ptr<std::promise<T>>;

template <class T>
Answer<T>* TakeAnswer(gpointer data) {
  return static_cast<Answer<T>*>(data);
}

void OnTargets(GtkClipboard*, GdkAtom* targets, gint count, gpointer data) {
  std::unique_ptr<Answer<bool>> answer(TakeAnswer<bool>(data));
  bool image = targets != nullptr && gtk_targets_include_image(targets, count, FALSE);
  (*answer)->set_value(image);
}

void OnImage(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<Answer<PixbufPtr>> answer(TakeAnswer<PixbufPtr>(data));
  // The caller reads the pixels on its own thread; a pixbuf's data never changes.
  (*answer)->set_value(PixbufPtr(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr));
}

template <class T>
bool WaitFor(std::future<T>& result) {
  return result.wait_for(kAnswerTimeout) == std::future_status::ready;
}

bool CopyRgb(GdkPixbuf* pixbuf, RgbImage& out) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return false;
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (width <= 0 || height <= 0 || channels < 3) return false;
  size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  out.rgb.resize(size_t{out.width} * out.height * 3);
  uint8_t* dst = out.rgb.data();
  for (size_t y = 0; y < out.height; ++y) {
    const guint8* src = pixels + y * stride;
    if (channels == 3) {
      std::memcpy(dst, src, size_t{out.width} * 3);
      dst += size_t{out.width} * 3;
      continue;
    }
    // Alpha is dropped as it stands, not composited: transparent areas keep their colour.
    for (size_t x = 0; x < out.width; ++x, src += channels, dst += 3) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
  }
  return true;
}

}  // namespace

bool ClipboardOffersImage() {
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  const Result<> posted = RunOnDesktopThread([answer] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_targets(clipboard, OnTargets, new Answer<bool>(answer));
  });
  return posted && WaitFor(result) && result.get();
}

Result<RgbImage> ReadClipboardImage() {
  auto answer = std::make_shared<std::promise<PixbufPtr>>();
  auto result = answer->get_future();
  const Result<> posted = RunOnDesktopThread([answer] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_image(clipboard, OnImage, new Answer<PixbufPtr>(answer));
  });
  if (!posted) return posted.Why();
  if (!WaitFor(result)) return Error{Error::Kind::Failed, 0, "the clipboard's owner did not answer in time"};
  PixbufPtr pixbuf = result.get();
  if (!pixbuf) return Error{Error::Kind::NotFound, 0, "no picture on the clipboard"};
  RgbImage image;
  if (!CopyRgb(pixbuf.get(), image)) return Error{Error::Kind::Failed, 0, "a picture of another pixel format"};
  return image;
}

}  // namespace platform
