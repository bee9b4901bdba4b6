/*
 * Tells pages whether the clipboard holds a picture and sends them that picture. Both handlers
 * take the request text from the payload, leave the work to the free functions and reply in the
 * byte order of the request. A get parses the text, reads the clipboard, then encodes; a failure
 * at any of these steps ends in the same bare fail reply.
 */
#include "desktop/ClipboardImage.h"

#include <array>
#include <cstring>

#include "core/Live.h"
#include "core/MessageCodes.h"
#include "platform/Clipboard.h"
#include "platform/ImageEncoder.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

namespace {

// The format table: the position of a name is its format index.
constexpr std::array<std::string_view, 2> kFormatNames = {"jpg", "png"};

// Replies 73, 74 and 76: the bare header, byte 2 always 0, to every page.
void SendBareToAll(uint16_t code, int byteOrder) {
  std::vector<uint8_t> reply = wire::NewMessage(code, 0, byteOrder, 0);
  SendToAll(reply);
}

}  // namespace

bool ClipboardHasImage(std::string_view text) {
  if (text != "image") return false;
  return platform::ClipboardOffersImage();
}

bool ParseClipboardRequest(std::string_view text, uint32_t& formatIndex) {
  // Set before any return, so the caller has a valid index even when the request is refused.
  formatIndex = kFormatJpeg;
  if (text.empty()) return false;
  std::vector<std::string> pieces = wire::split(text, " ");
  if (pieces.size() >= 2) {
    for (size_t i = 0; i < kFormatNames.size(); ++i) {
      // The comparison is exact: "image PNG" matches no entry, keeps JPEG and still succeeds.
      if (pieces[1] == kFormatNames[i]) {
        formatIndex = static_cast<uint32_t>(i);
        break;
      }
    }
  }
  // Index 0 is valid because split returns at least one piece.
  return pieces[0] == "image";
}

bool GetClipboardImage(std::string_view text, std::vector<uint8_t>& bytes,
                       uint32_t& formatIndex) {
  bytes.clear();
  if (!ParseClipboardRequest(text, formatIndex)) return false;
  return EncodeClipboardImage(formatIndex, bytes);
}

bool EncodeClipboardImage(uint32_t formatIndex, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // Tested before the clipboard is read, since the choice of encoder below treats every index but
  // JPEG as PNG.
  if (formatIndex != kFormatJpeg && formatIndex != kFormatPng) return false;
  const platform::Result<platform::RgbImage> picture = platform::ReadClipboardImage();
  if (!picture) return false;
  platform::Result<std::vector<uint8_t>> encoded =
      formatIndex == kFormatJpeg ? platform::EncodeJpeg(*picture) : platform::EncodePng(*picture);
  if (!encoded) return false;
  bytes = std::move(*encoded);
  // An encoding without bytes counts as a failure, so no picture reply goes out empty.
  return !bytes.empty();
}

void CLive::CBDQueryProc(const Call& c) {
  log_write(kLogInfo, "CLive::CBDQueryProc, enter.");
  bool has = ClipboardHasImage(wire::RequestText(c.payload));
  SendBareToAll(has ? WS_CMD_CBD_HAS_IMAGE : WS_CMD_CBD_NO_IMAGE, c.byteOrder);
}

void CLive::CBDGetProc(const Call& c) {
  log_write(kLogInfo, "CLive::CBDGetProc, enter.");
  std::vector<uint8_t> picture;
  uint32_t formatIndex = kFormatJpeg;
  // The reply's length field (N + 8) must fit in 32 bits.
  if (!GetClipboardImage(wire::RequestText(c.payload), picture, formatIndex) ||
      picture.size() > UINT32_MAX - 16) {
    SendBareToAll(WS_CMD_CBD_GET_FAIL, c.byteOrder);
    return;
  }
  uint32_t n = static_cast<uint32_t>(picture.size());
  // The 8 extra bytes are the format index and the picture's size. A picture of 1000 bytes gives a
  // length field of 1008 and a message of 1016 bytes, with the picture starting at byte 16.
  std::vector<uint8_t> reply =
      wire::NewMessage(WS_CMD_CBD_IMAGE, n + 8, c.byteOrder, static_cast<uint8_t>(c.byteOrder == 1 ? 1 : 0));
  wire::PutU32(reply.data() + 8, formatIndex, c.byteOrder);
  wire::PutU32(reply.data() + 12, n, c.byteOrder);
  std::memcpy(reply.data() + 16, picture.data(), n);
  picture = {};  // the reply holds the only copy from here on
  SendToAll(reply);
}
