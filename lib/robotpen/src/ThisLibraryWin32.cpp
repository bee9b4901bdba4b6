#include "ThisLibrary.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

namespace robotpen {

std::string ThisLibraryFolder() {
  // An address inside this library; the module is not pinned or counted by the lookup.
  static const char kHere = 0;
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          &kHere, &module))
    return "./";
  // The path is cut to the buffer when it does not fit: grow until it does.
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "./";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return "./";
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// A MinGW DLL's atexit list is its own and runs when the DLL is unloaded, after the program's
// static objects are gone and its threads killed. The C runtime's own _onexit list (msvcrt)
// is the program's: it runs in exit, before the static objects registered earlier are
// destroyed, as on Linux.
void AtProgramEnd(void (*handler)()) {
  using OnExit = _onexit_t(__cdecl*)(_onexit_t);
  static void (*s_pHandler)() = nullptr;
  const HMODULE runtime = GetModuleHandleA("msvcrt.dll");
  const auto onExit = runtime ? reinterpret_cast<OnExit>(reinterpret_cast<void*>(GetProcAddress(runtime, "_onexit")))
                              : nullptr;
  if (!onExit || s_pHandler) {
    std::atexit(handler);
    return;
  }
  s_pHandler = handler;
  onExit([]() -> int {
    s_pHandler();
    return 0;
  });
}

namespace {

// The final path of an open file or folder: links followed, long names, the stored letter
// case; empty when it cannot be told.
std::wstring FinalPath(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n);
  }
}

std::wstring Widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
  wide.pop_back();
  return wide;
}

// True when the open file `h` is the entry `name` of `folder` itself, not another file a link
// there leads to. Wine follows a Linux link even when asked to open the link itself, and shows
// no reparse point, so the file's final path is what tells.
bool IsEntryOf(HANDLE h, const std::string& folder, const std::string& name) {
  HANDLE dir = CreateFileW(Widen(folder).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  std::wstring expected = FinalPath(dir);
  CloseHandle(dir);
  const std::wstring file = FinalPath(h), wideName = Widen(name);
  if (expected.empty() || file.empty() || wideName.empty()) return false;
  if (expected.back() != L'\\') expected += L'\\';
  expected += wideName;
  return CompareStringOrdinal(file.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::FILE* OpenTraceFile(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return nullptr;
  // FILE_FLAG_OPEN_REPARSE_POINT: a link in the file's place is opened itself, and refused;
  // emptied only once it is known to be a plain file. A missing file is made new, which
  // fails where a link leads nowhere (Wine would otherwise make the file it names). Shared as
  // msvcrt's fopen shares.
  auto open = [&](DWORD disposition) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE h = open(OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) h = open(CREATE_NEW);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool plain = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                     !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                     info.nNumberOfLinks == 1 && IsEntryOf(h, path.substr(0, cut + 1), path.substr(cut + 1)) &&
                     SetEndOfFile(h);
  const int fd = plain ? _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY) : -1;
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) _close(fd);
  return file;
}

}  // namespace robotpen
