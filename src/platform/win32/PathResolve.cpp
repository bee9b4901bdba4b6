// Paths on Windows, worked out in UTF-16 as the file functions' A forms read them (the code
// page of the file functions), so that what is checked is what fopen and CreateFileA open.
// std::filesystem does not do here: it neither follows reparse points nor knows short
// names, and its narrow spelling of a path is not the code page's.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <array>

#include "platform/PathResolve.h"

namespace platform {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

UINT FileCodePage() { return ::AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(FileCodePage(), 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(FileCodePage(), 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Back to the code page; false when a character has no spelling there: a best-fit or default
// stand-in would name another file.
bool Narrow(const std::wstring& wide, std::string& text) {
  text.clear();
  if (wide.empty()) return true;
  const int n = ::WideCharToMultiByte(FileCodePage(), 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return false;
  text.assign(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(FileCodePage(), 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr,
                        nullptr);
  return Widen(text) == wide;
}

std::wstring FullPath(const std::wstring& path) {
  if (path.empty()) return {};
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
}

// "\\.\CON", "\\?\C:\...": the device namespaces, which no name of a folder may reach.
bool IsDeviceNamespace(const std::wstring& full) {
  return full.size() >= 4 && IsSeparator(full[0]) && IsSeparator(full[1]) && (full[2] == L'.' || full[2] == L'?') &&
         IsSeparator(full[3]);
}

// Where the folders of a full path begin: after "C:\" or "\\server\share\".
size_t RootLength(const std::wstring& full) {
  if (full.size() >= 2 && full[1] == L':') return full.size() >= 3 && IsSeparator(full[2]) ? 3 : 2;
  if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1])) {
    size_t parts = 0;
    for (size_t i = 2; i < full.size(); ++i)
      if (IsSeparator(full[i]) && ++parts == 2) return i + 1;
    return full.size();
  }
  return 0;
}

bool Exists(const std::wstring& path, bool& known) {
  known = true;
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD err = ::GetLastError();
  known = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
          err == ERROR_DIRECTORY || err == ERROR_BAD_PATHNAME;
  return false;
}

// The final path of an existing file or folder: reparse points followed, long names, the
// stored letter case; "\\?\C:\..." and "\\?\UNC\server\share\..." in their usual spellings.
std::wstring FinalPath(const std::wstring& path) {
  // No access asked for: the attributes alone, which no sharing mode of another opener
  // refuses.
  HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      final.clear();
      break;
    }
    if (n < final.size()) {
      final.resize(n);
      break;
    }
    final.resize(n);
  }
  ::CloseHandle(file);
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + final.substr(8);
  if (final.rfind(L"\\\\?\\", 0) == 0) return final.substr(4);
  return final;
}

std::string Resolve(const std::string& path, bool wholeMustExist) {
  const std::wstring full = FullPath(Widen(path));
  if (full.empty() || IsDeviceNamespace(full)) return {};
  const size_t root = RootLength(full);
  if (root == 0) return {};
  // The longest part that exists is resolved by the system; the rest stays as written.
  std::wstring existing = full;
  for (;;) {
    bool known = false;
    if (Exists(existing, known)) break;
    if (!known || wholeMustExist || existing.size() <= root) return {};
    const size_t cut = existing.find_last_of(L"\\/");
    existing.resize(cut == std::wstring::npos || cut < root ? root : cut);
  }
  std::wstring resolved = FinalPath(existing);
  if (resolved.empty()) return {};
  std::wstring rest = full.substr(existing.size());
  if (!resolved.empty() && IsSeparator(resolved.back()) && !rest.empty() && IsSeparator(rest.front()))
    rest.erase(0, 1);
  resolved += rest;
  std::string text;
  if (!Narrow(resolved, text)) return {};
  return text;
}

// Upper case as NTFS compares names: the system's own table, no language's rules.
std::wstring Upper(std::wstring text) {
  if (text.empty()) return text;
  ::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()), text.data(),
                 static_cast<int>(text.size()));
  return text;
}

// UTF-8, with a lone surrogate (NTFS allows them) in the three bytes of its own value, so
// that two different names never meet in one form.
std::string Utf8(const std::wstring& wide) {
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    unsigned c = wide[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Calls `take` with each component of `name`, split at '/' and '\'; stops at the first true.
template <typename Take>
bool AnyComponent(std::string_view name, Take take) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (take(name.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

bool IsDeviceComponent(std::string_view component) {
  std::wstring base = Widen(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  constexpr std::array<const wchar_t*, 6> kDevices = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices)
    if (base == device) return true;
  if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) return false;
  const wchar_t digit = base[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

}  // namespace

std::string PathInFolder(const std::string& dir, std::string_view name) {
  std::string full = dir;
  full.append(name);
  return full;
}

std::string ResolvePath(const std::string& path) { return Resolve(path, false); }

std::string ResolveExistingPath(const std::string& path) { return Resolve(path, true); }

std::string ComparablePath(const std::string& resolved) {
  std::wstring wide = Widen(resolved);
  for (wchar_t& c : wide)
    if (c == L'\\') c = L'/';
  while (!wide.empty() && wide.back() == L'/') wide.pop_back();
  return Utf8(Upper(std::move(wide)));
}

bool PassesReparsePoint(const std::string& dir, const std::string& path) {
  std::wstring folder = FullPath(Widen(dir));
  const std::wstring full = FullPath(Widen(path));
  if (folder.empty() || full.empty()) return true;  // cannot be told: refused
  while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
  if (full.size() <= folder.size() + 1 || !IsSeparator(full[folder.size()]) ||
      Upper(full.substr(0, folder.size())) != Upper(folder))
    return false;  // not below the folder at all, which the caller refuses in any case
  for (size_t i = folder.size() + 1; i <= full.size(); ++i) {
    if (i < full.size() && !IsSeparator(full[i])) continue;
    if (IsSeparator(full[i - 1])) continue;
    const DWORD attributes = ::GetFileAttributesW(full.substr(0, i).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;  // nothing below exists either
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  }
  return false;
}

bool NamesDevice(std::string_view name) { return AnyComponent(name, IsDeviceComponent); }

bool NameReadAsAnother(std::string_view name) {
  return AnyComponent(name, [](std::string_view component) {
    return component != "." && !component.empty() && (component.back() == '.' || component.back() == ' ');
  });
}

}  // namespace platform
