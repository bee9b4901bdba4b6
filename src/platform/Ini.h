// INI files with the behaviour of the Windows profile functions.
//
// Section and key names match without regard to ASCII case. Reads are fresh from the file
// at every call. A write keeps every other line (comments, blank lines, order, other
// sections) as it was and replaces the file atomically (temporary file in the same
// folder, flush, rename), so an interrupted write never leaves a half-written file.
#pragma once

#include <string>

namespace platform {

// The key's value read as a decimal integer (leading blanks, an optional sign, digits);
// `defaultValue` when the file, the section or the key is missing.
int IniReadInt(const std::string& path, const std::string& section, const std::string& key,
               int defaultValue);

// The key's text, cut to at most `maxChars` characters; "" when missing.
std::string IniReadString(const std::string& path, const std::string& section,
                          const std::string& key, size_t maxChars = 1023);

// False for a section or key name that cannot stand in its line of an INI file (a line
// end, "]" in a section, "=" in a key, a key that would read as a section or a comment,
// an empty key): IniWriteString refuses such names.
bool IniNamesStorable(const std::string& section, const std::string& key);

// Stores `value` under section and key, creating the file, the section or the key when
// missing. False when the names are refused or the file could not be written (the old
// file is then unchanged).
bool IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value);

}  // namespace platform
