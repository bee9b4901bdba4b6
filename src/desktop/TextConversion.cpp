/*
 * Converts between UTF-8 and UTF-16 one code point at a time, with U+FFFD standing in for
 * ill-formed input, so neither direction fails. DecodeUtf8 and AppendUtf8 handle the byte forms,
 * while the two public converters split and join surrogate pairs.
 */
#include "desktop/TextConversion.h"

#include <algorithm>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one character at `i`, advancing `i`; ill-formed input advances one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  // Refuses stray continuation bytes, leads above F4 and sequences running past the end, so the
  // loop below stays inside the text.
  if (n == 0 || b0 > 0xF4 || i + n > s.size()) {
    ++i;
    return kReplacement;
  }
  // The mask keeps the lead's payload bits. E2 82 AC: 2, then 0x82, then 0x20AC.
  char32_t c = b0 & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if (!IsContinuation(b)) {
      // Only the lead is consumed, so E2 41 gives U+FFFD and then "A".
      ++i;
      return kReplacement;
    }
    c = c << 6 | (b & 0x3F);
  }
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (C0 80 would decode to 0), values past Unicode's end and encoded
  // surrogates.
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += n;
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = DecodeUtf8(text, i);
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 | c >> 10);
      out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Only a starting size: one unit can need three bytes, and the string then grows.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    char32_t c = u;
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((char32_t{u} - 0xD800) << 10 | (char32_t{text[i + 1]} - 0xDC00));
      // Skips the low unit already joined, which would otherwise come out again as U+FFFD.
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// The result points into the caller's text, which must outlive it.
std::u16string_view CutUtf16(std::u16string_view text, size_t maxUnits) {
  // A cut through a pair keeps its first half, as a plain copy of so many units into the
  // name table does; the page then sees U+FFFD in the pair's place.
  return text.substr(0, std::min(text.size(), maxUnits));
}
