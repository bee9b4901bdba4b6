// INI files with the behaviour of the Windows profile functions.
//
// Section and key names match without regard to ASCII case; the first section and the
// first key of a name win; the lines before the first section form the section with an
// empty name. Reads are fresh from the file at every call. A write keeps every other line
// (comments, blank lines, order, other sections) as it was and replaces the file
// atomically (temporary file in the same folder, flush, rename), so an interrupted write
// never leaves a half-written file; only in a folder that may not be written in is a
// writable file written in its place instead (IniFile.h).
//
// Reads never fail and never throw: a file that exists but cannot be read (no permission,
// an I/O error, no memory for its text) reads as empty, and is logged once (level 0) for
// the life of the process. A read takes memory of the file's size, a write twice that;
// both take time linear in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Result.h"

namespace platform {

// The key's value read as an integer as GetPrivateProfileIntA reads it (its first 29
// characters: leading blanks, an optional sign, decimal digits or "0x", "0o", "0b" and
// the digits of that base, modulo 2^32); `defaultValue` when the file, the section or the
// key is missing or the value empty.
int IniReadInt(const std::string& path, const std::string& section, const std::string& key,
               int defaultValue);

// The key's text, cut to at most `maxChars` characters; "" when missing.
std::string IniReadString(const std::string& path, const std::string& section,
                          const std::string& key, size_t maxChars = 1023);

// False for a section or key name that cannot stand in its line of an INI file (a line
// end, "]" in a section, "=" in a key, a key that would read as a section header or as a
// ";" comment, an empty key): IniWriteString refuses such names.
bool IniNamesStorable(const std::string& section, const std::string& key);

// The largest INI file pages may make (command 39's contents, the file after a command
// 55): far above any configuration, and small enough that reading it at every call costs
// little.
constexpr size_t kMaxPageIniBytes = 1024 * 1024;

// Stores `value` under section and key, creating the file, the section or the key when
// missing. Fails when the names are refused, when the file would grow beyond `maxFileBytes`,
// or when it could not be read or written (the old file is then unchanged).
Result<> IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value, size_t maxFileBytes = SIZE_MAX);

}  // namespace platform
