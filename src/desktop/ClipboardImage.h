// The clipboard picture commands (36 and 37): the steps behind CLive::CBDQueryProc and
// CLive::CBDGetProc, as free functions without state.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Format indices as they travel in reply 75.
constexpr uint32_t kFormatJpeg = 0;
constexpr uint32_t kFormatPng = 1;

// True when `text` is exactly "image" and the clipboard holds a picture.
bool ClipboardHasImage(std::string_view text);

// Parses a get request ("image", optionally a blank and "jpg" or "png"): the format index,
// JPEG unless the second word names another format. False when the first word is not
// "image" (the clipboard is then not touched).
bool ParseClipboardRequest(std::string_view text, uint32_t& formatIndex);

// Parses `text` and encodes the clipboard's picture in the chosen format.
bool GetClipboardImage(std::string_view text, std::vector<uint8_t>& bytes,
                       uint32_t& formatIndex);

// The clipboard's picture as a complete JPEG (0) or PNG (1) file; `bytes` empty on failure.
bool EncodeClipboardImage(uint32_t formatIndex, std::vector<uint8_t>& bytes);
