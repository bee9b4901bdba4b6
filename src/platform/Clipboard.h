// The desktop clipboard, as far as pictures go. Both calls run on the desktop thread and
// give up after about a second, so an owner that never answers cannot hold up the caller.
#pragma once

#include "platform/ImageEncoder.h"
#include "platform/Result.h"

namespace platform {

// True when the clipboard offers a picture in some format that can be decoded.
bool ClipboardOffersImage();

// The clipboard's picture at its own width and height, alpha dropped. Fails when there is
// no desktop, no picture, or the owner did not deliver it in time.
Result<RgbImage> ReadClipboardImage();

}  // namespace platform
