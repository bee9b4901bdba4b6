// UTF-8 and UTF-16 for device names: the name table holds UTF-16, pages receive UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Bytes that are not well-formed UTF-8 each become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// The first `maxUnits` code units of `text` (all of it when shorter). A surrogate pair cut
// in two leaves its high unit at the end, which Utf16ToUtf8 turns into U+FFFD.
std::u16string_view CutUtf16(std::u16string_view text, size_t maxUnits);
