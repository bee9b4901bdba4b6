// The file replace on Windows: a temporary file beside the target, flushed
// (FlushFileBuffers), then put in the target's place in one step: ReplaceFileA over an
// existing file, which keeps the old file's security descriptor and attributes as the
// Linux replace keeps mode and owner, MoveFileExA for a new one. A target that is a link of
// any kind (a reparse point: symbolic link or junction), or that lies in a folder reached
// through one, is refused, as is anything but a writable regular file.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <io.h>

#include "platform/FileReplace.h"
#include "platform/TempFiles.h"
#include "platform/win32/SystemMessage.h"
#include "platform/win32/TempFilesInPlace.h"

namespace platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the folders of a path begin to be folders of their own: after "C:\", "\\server\share\"
// or nothing for a relative path.
size_t RootLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t parts = 0;
    for (size_t i = 2; i < path.size(); ++i)
      if (IsSeparator(path[i]) && ++parts == 2) return i + 1;
    return path.size();
  }
  return IsSeparator(path.empty() ? 'x' : path[0]) ? 1 : 0;
}

// True when one of the folders that lead to `path` is a reparse point.
bool ReachedThroughLink(const std::string& path) {
  const size_t root = RootLength(path);
  for (size_t i = path.size(); i-- > root;) {
    if (!IsSeparator(path[i]) || i == 0 || IsSeparator(path[i - 1])) continue;
    const DWORD attributes = ::GetFileAttributesA(path.substr(0, i).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  }
  return false;
}

}  // namespace

Result<> ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size) {
  if (ReachedThroughLink(path)) return Error{Error::Kind::Failed, 0, path + " is reached through a reparse point"};
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) return win32::SystemError("cannot examine " + path, err);
  }
  win32::FileId old;
  // A file this user may not write stays as it is, although the replace itself might be
  // allowed by the folder.
  if (exists && !win32::WritableFileId(path, old))
    return Error{Error::Kind::Denied, 0, path + " is no regular file this user may write"};
  const Result<TemporaryFile> temp = CreateTemporaryBeside(path);
  if (!temp) {
    // A folder that may not be written in, holding a file that may: the file is written in
    // its place, as opening it for writing would, without the safety of the replace.
    if (exists && temp.Why().kind == Error::Kind::Denied) return win32::WriteInPlace(path, old, data, size);
    return temp.Why();
  }
  return win32::PutTemporaryInPlace(path, attributes, *temp, data, size);
}

}  // namespace platform
