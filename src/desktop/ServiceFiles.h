// File get and set (commands 38 and 39): files of the service folder, named relative to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Size of the name field of every file message.
constexpr size_t kNameFieldSize = 256;
// Longest full path a name may give.
constexpr size_t kMaxServicePath = 255;

// The full path of `name` inside the service folder `dir` (ending in a separator). Refused
// (false) when the name is empty, begins with "/" or "\\", holds a ':' (a drive, or on
// Windows a file's stream), has a component ".." (both "/" and "\\" separate components),
// names a device on Windows ("CON", "nul.txt", "COM1"), gives a path over 255 characters, or
// resolves, through a symbolic link, to a place outside `dir`; on Windows also when a
// component below `dir` is a reparse point (a symbolic link, junction or mount point), even
// one that leads inside. `path` is the folder followed by the name, its "\\" as "/" on Linux
// (Windows reads both); `resolved`, when asked for, is where it leads with links followed
// (the file need not exist; on Windows 8.3 short names as the long names they stand for).
bool ServiceFilePathIn(const std::string& dir, std::string_view name, std::string& path,
                       std::string* resolved = nullptr);

// The same inside the folder of the running executable.
bool ServiceFilePath(std::string_view name, std::string& path, std::string* resolved = nullptr);

// Reads the whole file `name` of the service folder into `bytes`, after `leading` zero
// bytes kept free for the caller (a reply header). True when the file was opened: `bytes`
// then holds leading + size bytes, or nothing when no memory could be had.
bool ReadServiceFile(std::string_view name, std::vector<uint8_t>& bytes, size_t leading = 0);

// The name field of a reply: the name's first 256 bytes, zeros after.
void WriteNameField(uint8_t* field, std::string_view name);
