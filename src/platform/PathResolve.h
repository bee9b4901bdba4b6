// Where a path leads when the system opens it, how two places compare, and the names the
// system reads otherwise than they are spelt: what keeps the file get and set inside the
// service folder and away from the files pages may not touch.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `dir` followed by `name`, a name relative to it in which both '/' and '\' separate
// components, spelt as the system reads it. Linux: each '\' of the name as '/'. Windows:
// the name as it is (both are separators there).
std::string PathInFolder(const std::string& dir, std::string_view name);

// Where `path` leads: its existing part as the system resolves it, the rest appended; ""
// when that cannot be told.
// Linux: std::filesystem::weakly_canonical, every existing symbolic link followed.
// Windows: the full path as Windows reads it (GetFullPathNameW: '/' read as '\', "." and ".."
// folded, the dots and blanks that end the last component dropped), its existing part as
// the final path of the opened file or folder (GetFinalPathNameByHandleW: links followed, 8.3
// short names as the long names they stand for, letters in their stored case); "" for a
// device ("\\.\CON") and for a place whose name the code page of the file functions cannot
// spell.
std::string ResolvePath(const std::string& path);

// The same for a path that must exist as a whole: "" otherwise (Linux:
// std::filesystem::canonical).
std::string ResolveExistingPath(const std::string& path);

// A resolved path in the one form in which two spellings of a place are equal, and a place
// below a folder begins with the folder's form and a '/'. Linux: the path as it is (names
// are bytes). Windows: UTF-8, separators '/', no separator at the end ("C:" for a drive's
// root), letters upper-cased as NTFS compares names.
std::string ComparablePath(const std::string& resolved);

// True when a component of `path` below the folder `dir` (the last one included) is a
// reparse point. Windows: symbolic links, junctions and mount points, which Windows follows
// on opening; none is allowed below the service folder, wherever it leads. Linux: false
// (ResolvePath follows every link, and where it leads is checked).
bool PassesReparsePoint(const std::string& dir, const std::string& path);

// True when Windows takes a component of `name` (between '/' or '\') for a device: CON,
// PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9 (also with the superscript digits 1 to 3),
// CONIN$ and CONOUT$, in any letter case, with or without an extension, with or without
// trailing blanks. Linux: false.
bool NamesDevice(std::string_view name);

// True when Windows would open another name than `name` spells: a component other than "."
// ends in '.' or ' ', which Windows drops ("notes.txt." opens "notes.txt"). Linux: false.
bool NameReadAsAnother(std::string_view name);

}  // namespace platform
