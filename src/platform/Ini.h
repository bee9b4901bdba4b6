// INI files with the behaviour of the Windows profile functions.
//
// Section and key names match without regard to ASCII case; the first section and the
// first key of a name win; the lines before the first section form the section with an
// empty name. Reads are fresh from the file at every call. A write keeps every other line
// (comments, blank lines, order, other sections) as it was and replaces the file
// atomically (temporary file in the same folder, flush, rename), so an interrupted write
// never leaves a half-written file; only in a folder that may not be written in is a
// writable file written in its place instead (IniFile.h).
#pragma once

#include <string>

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

// Stores `value` under section and key, creating the file, the section or the key when
// missing. False when the names are refused or the file could not be written (the old
// file is then unchanged).
bool IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value);

}  // namespace platform
