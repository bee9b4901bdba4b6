/*
 * Measures the room on a folder's volume and the sizes of files through the ANSI Win32 calls. The
 * walk below a folder recurses depth first and hands what it finds to the caller's callback while
 * the search handles of the enclosing folders are still open. A failed space query returns the
 * system's error; the file queries show failure only as no value or no visits.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/DiskSpace.h"
#include "platform/win32/SystemMessage.h"

namespace platform {
namespace {

// The cast comes before the shift because a 32-bit DWORD cannot be shifted by 32; high 1 and low 5
// give 4294967301.
uint64_t SizeOf(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// `relative` is "" or ends in '/'; `folder` is `dir` followed by it, ending in a separator.
void VisitFolder(const std::string& folder, const std::string& relative,
                 const std::function<void(const FolderFile&)>& visit) {
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileExA((folder + "*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
  // A folder that cannot be listed adds nothing, and the walk goes on with its siblings.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    // A junction to a parent folder would otherwise make the recursion circle.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // neither followed nor counted
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      VisitFolder(folder + name + "\\", relative + name + "/", visit);
      continue;
    }
    FolderFile file;
    // Below C:\data, the file C:\data\a\b.txt is reported as a/b.txt.
    file.name = relative + name;
    file.size = SizeOf(found.nFileSizeHigh, found.nFileSizeLow);
    visit(file);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
}

}  // namespace

Result<DiskSpace> FolderDiskSpace(const std::string& folder) {
  std::string directory = folder;
  if (directory.empty() || !IsSeparator(directory.back())) directory += '\\';  // a share's root needs it
  ULARGE_INTEGER available{}, capacity{}, free{};
  if (!::GetDiskFreeSpaceExA(directory.c_str(), &available, &capacity, &free)) {
    const DWORD err = ::GetLastError();
    return win32::SystemError("cannot read the free space of " + folder, err);
  }
  DiskSpace space;
  // What the calling user may still fill; a quota can make it less than the volume's free total.
  space.available = available.QuadPart;
  space.capacity = capacity.QuadPart;
  return space;
}

std::optional<uint64_t> RegularFileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return SizeOf(data.nFileSizeHigh, data.nFileSizeLow);
}

void ForEachFileBelow(const std::string& dir, const std::function<void(const FolderFile&)>& visit) {
  std::string folder = dir;
  if (folder.empty() || !IsSeparator(folder.back())) folder += '\\';
  VisitFolder(folder, {}, visit);
}

}  // namespace platform
