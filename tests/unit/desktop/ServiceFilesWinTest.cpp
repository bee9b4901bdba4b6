// Which names a page may get (command 38) and set (command 39) on Windows, as the handlers
// decide it: ServiceFilePathIn, then FileRefusal, then reading the path or replacing the
// resolved file. The folders live under the user's temporary folder, whose name here holds
// a letter outside ASCII, so that the code page of the file functions is used throughout.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/ProtectedFiles.h"
#include "desktop/ServiceFiles.h"
#include "platform/FileReplace.h"

namespace {

std::string FromWide(const std::wstring& wide) {
  BOOL lost = FALSE;
  const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &lost);
  if (n <= 0 || lost) return {};
  std::string text(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, text.data(), n, nullptr, nullptr);
  text.pop_back();
  return text;
}

std::wstring ToWide(const std::string& text, UINT codePage = CP_ACP) {
  const int n = ::MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.c_str(), -1, wide.data(), n);
  wide.pop_back();
  return wide;
}

bool IsReparsePoint(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction made as Windows makes one (no privilege needed); false where the file system
// cannot hold one (Wine 8 answers ERROR_INVALID_FUNCTION).
bool MakeJunction(const std::string& link, const std::string& target) {
  if (!::CreateDirectoryA(link.c_str(), nullptr)) return false;
  HANDLE h = ::CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool ok = false;
  if (h != INVALID_HANDLE_VALUE) {
    const std::wstring print = ToWide(target), substitute = L"\\??\\" + print;
    std::vector<char> buffer(4096, 0);
    auto put16 = [&](size_t at, size_t v) {
      const unsigned short s = static_cast<unsigned short>(v);
      std::memcpy(buffer.data() + at, &s, 2);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    const size_t subBytes = substitute.size() * 2, printBytes = print.size() * 2;
    put16(4, 8 + subBytes + 2 + printBytes + 2);  // the data after the 8-byte header
    put16(8, 0);
    put16(10, subBytes);
    put16(12, subBytes + 2);
    put16(14, printBytes);
    std::memcpy(buffer.data() + 16, substitute.c_str(), subBytes + 2);
    std::memcpy(buffer.data() + 16 + subBytes + 2, print.c_str(), printBytes + 2);
    DWORD returned = 0;
    const DWORD size = static_cast<DWORD>(16 + subBytes + printBytes + 4);
    ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), size, nullptr, 0, &returned, nullptr);
    ::CloseHandle(h);
  }
  if (!ok) ::RemoveDirectoryA(link.c_str());
  return ok;
}

// Under Wine, the Linux host's own programs: Wine has no call that makes a link
// (CreateSymbolicLink succeeds and makes nothing), and its DeleteFile and RemoveDirectory
// remove what a Linux link leads to, not the link; but it starts a Linux program by its
// path as it starts its own. `program` runs with the Linux names of `paths` after `options`
// and is awaited until `path` exists (or no longer does): Wine hands back no handle that
// the program's end signals.
bool RunOnHost(const char* program, const char* options, const std::vector<std::string>& paths,
               const std::string& path, bool exists) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  using DosName = wchar_t*(CDECL*)(const char*);
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  auto unixName =
      reinterpret_cast<UnixName>(reinterpret_cast<void*>(::GetProcAddress(kernel, "wine_get_unix_file_name")));
  auto dosName = reinterpret_cast<DosName>(reinterpret_cast<void*>(::GetProcAddress(kernel, "wine_get_dos_file_name")));
  if (!unixName || !dosName) return false;
  wchar_t* dosProgram = dosName(program);
  if (!dosProgram) return false;
  std::wstring command = L"\"" + std::wstring(dosProgram) + L"\" " + ToWide(options);
  ::HeapFree(::GetProcessHeap(), 0, dosProgram);
  for (const std::string& each : paths) {
    char* name = unixName(ToWide(each).c_str());
    if (!name) return false;
    command += L" \"" + ToWide(name, CP_UTF8) + L"\"";  // Linux names are UTF-8
    ::HeapFree(::GetProcessHeap(), 0, name);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  auto there = [&] { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; };
  for (int i = 0; i < 1000 && there() != exists; ++i) ::Sleep(10);
  return there() == exists;
}

bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name") != nullptr;
}

// A link at `link` to the folder or file `target`: Windows' own (a junction for a folder, a
// symbolic link for a file where this user may make one), else the Linux host's under Wine.
bool MakeLink(const std::string& link, const std::string& target, bool folder) {
  if (folder ? MakeJunction(link, target)
             : ::CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
                   ::GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES)
    return true;
  return UnderWine() && RunOnHost("/bin/ln", "-s", {target, link}, link, true);
}

std::optional<std::string> Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Write(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// `name` (relative to `dir`) with its last component in the 8.3 short name that Windows gives
// it; "" when it has none of its own.
std::string ShortName(const std::string& dir, const std::string& name) {
  WIN32_FIND_DATAA found;
  HANDLE h = ::FindFirstFileA((dir + name).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return {};
  ::FindClose(h);
  if (found.cAlternateFileName[0] == '\0' || _stricmp(found.cAlternateFileName, found.cFileName) == 0) return {};
  const size_t cut = name.find_last_of('\\');
  return (cut == std::string::npos ? "" : name.substr(0, cut + 1)) + found.cAlternateFileName;
}

class ServiceFilesWin : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_GT(::GetTempPathA(sizeof temp, temp), 0u);
    base_ = std::string(temp) + "quintar-files-" + FromWide(L"\u00e9") + std::to_string(::GetCurrentProcessId()) +
            "-" + std::to_string(::GetTickCount()) + "\\";
    dir_ = base_ + "svc\\";
    for (const char* folder : {"", "svc", "svc\\sub", "svc\\sub\\deeper", "svc\\secure-port", "svc\\www", "outside"})
      ASSERT_TRUE(::CreateDirectoryA((base_ + folder).c_str(), nullptr)) << folder;
    const std::pair<const char*, const char*> files[] = {
        {"config.ini", "[Quintar]\r\n"},
        {"notes.txt", "notes"},
        {"sub\\deeper\\a.txt", "a"},
        {"security.ini",
         "[WebSocket]\r\nKEY_FILE=secure-port/private-key.pem\r\nCERT_FILE=secure-port/certificate.pem\r\n"},
        {"secure-port\\private-key.pem", "KEY"},
        {"secure-port\\certificate.pem", "CERT"},
        {"quintar.log", "log"},
        {"quintar.1.log", "old log"},
        {"www\\index.html", "<!doctype html>"},
        {"Glimmer.DLL", "MZ"},
    };
    for (const auto& [name, contents] : files) Write(dir_ + name, contents);
    Write(base_ + "outside\\secret.txt", "secret");
  }

  void TearDown() override {
    if (UnderWine()) {
      RunOnHost("/bin/rm", "-rf", {base_}, base_, false);
      return;
    }
    // Links first, so that nothing is removed through one.
    for (const std::string& link : links_) {
      if (!::RemoveDirectoryA(link.c_str())) ::DeleteFileA(link.c_str());
    }
    RemoveAll(base_);
  }

  static void RemoveAll(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE h = ::FindFirstFileA((folder + "*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string path = folder + name;
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
          RemoveAll(path + "\\");
        else if (!::DeleteFileA(path.c_str()))
          ::RemoveDirectoryA(path.c_str());
      } while (::FindNextFileA(h, &found));
      ::FindClose(h);
    }
    ::RemoveDirectoryA(folder.c_str());
  }

  bool Link(const std::string& name, const std::string& target, bool folder) {
    if (!MakeLink(dir_ + name, target, folder)) return false;
    links_.push_back(dir_ + name);
    return true;
  }

  // What command 38 gives: the contents, or nothing for reply 78.
  std::optional<std::string> Get(const std::string& name) {
    std::string path, resolved;
    if (!ServiceFilePathIn(dir_, name, path, &resolved)) return std::nullopt;
    if (FileRefusal(dir_, name, resolved, FileAccess::Read)) return std::nullopt;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return Contents(path);
  }

  // What command 39 does: true for reply 79.
  bool Set(const std::string& name, const std::string& contents) {
    std::string path, resolved;
    if (!ServiceFilePathIn(dir_, name, path, &resolved)) return false;
    if (FileRefusal(dir_, name, resolved, FileAccess::Replace)) return false;
    return static_cast<bool>(
        platform::ReplaceFileContents(resolved, reinterpret_cast<const uint8_t*>(contents.data()), contents.size()));
  }

  // Every file of the folders, with its contents, to show that a refused set changed nothing.
  std::vector<std::pair<std::string, std::string>> Snapshot(const std::string& folder = {}) {
    std::vector<std::pair<std::string, std::string>> all;
    WIN32_FIND_DATAA found;
    HANDLE h = ::FindFirstFileA((base_ + folder + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return all;
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        for (auto& entry : Snapshot(folder + name + "\\")) all.push_back(entry);
      } else {
        all.emplace_back(folder + name, Contents(base_ + folder + name).value_or("?"));
      }
    } while (::FindNextFileA(h, &found));
    ::FindClose(h);
    return all;
  }

  std::string base_, dir_;
  std::vector<std::string> links_;
};

struct Case {
  const char* name;
  bool get;  // command 38 gives the file
  bool set;  // command 39 replaces it
};

TEST_F(ServiceFilesWin, DataFilesAreReadAndReplacedInAnyLetterCaseAndSpelling) {
  const Case cases[] = {
      {"config.ini", true, true},
      {"CONFIG.INI", true, true},
      {"sub/deeper/a.txt", true, true},
      {"sub\\deeper\\a.txt", true, true},
      {"SUB/Deeper\\A.TXT", true, true},
      {"./notes.txt", true, true},
      {"console.txt", false, true},  // new files: nothing to get, a set creates them
      {"com10.txt", false, true},
      {"lpt.txt", false, true},
      {"nullish.json", false, true},
      {"sub/new.txt", false, true},
      {"quintar.log.txt", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.name).has_value(), c.get) << c.name;
    const std::string contents = std::string("new ") + c.name;
    ASSERT_EQ(Set(c.name, contents), c.set) << c.name;
    EXPECT_EQ(Get(c.name), contents) << c.name;
  }
  EXPECT_EQ(Contents(dir_ + "config.ini"), "new CONFIG.INI");  // one file, whatever the spelling
}

TEST_F(ServiceFilesWin, ThePathIsTheFolderAndTheNameAndResolvedIsTheFileItself) {
  std::string path, resolved;
  ASSERT_TRUE(ServiceFilePathIn(dir_, "SUB\\deeper/A.txt", path, &resolved));
  EXPECT_EQ(path, dir_ + "SUB\\deeper/A.txt");  // as sent: Windows reads both separators
  EXPECT_EQ(resolved, dir_ + "sub\\deeper\\a.txt");  // the stored spelling
  ASSERT_TRUE(ServiceFilePathIn(dir_, "sub/new-folder/x.txt", path, &resolved));
  EXPECT_EQ(resolved, dir_ + "sub\\new-folder\\x.txt");
}

TEST_F(ServiceFilesWin, NamesThatLeaveTheFolderAreRefused) {
  const auto before = Snapshot();
  const std::string drive = dir_.substr(0, 2);
  const std::string names[] = {"../outside/secret.txt", "..\\outside\\secret.txt", "sub/../../outside/secret.txt",
                               "\\outside\\secret.txt", "/outside/secret.txt", drive + "\\windows\\win.ini",
                               drive + "config.ini", "\\\\server\\share\\x.txt", ".", "sub\\.."};
  for (const std::string& name : names) {
    EXPECT_FALSE(Get(name).has_value()) << name;
    EXPECT_FALSE(Set(name, "changed")) << name;
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ServiceFilesWin, StreamsDevicesAndNamesWindowsShortensAreRefused) {
  const auto before = Snapshot();
  const std::string names[] = {
      // alternate data streams
      "notes.txt:hidden", "notes.txt::$DATA", "sub:stream", "sub::$INDEX_ALLOCATION/a.txt",
      // devices, with or without an extension, in any case, in any folder
      "CON", "con", "NUL", "nul.txt", "AUX.json", "prn", "sub/PRN", "COM1", "com9.log", "COM0", "LPT1", "lpt9.txt",
      "CON .txt", "CONIN$", "conout$", "sub/deeper/Nul", "COM" + FromWide(L"\u00b9"),
      // trailing dots and blanks, which Windows drops
      "notes.txt.", "notes.txt ", "notes.txt. .", "sub./deeper/a.txt", "sub /deeper/a.txt", "security.ini.",
      "Glimmer.DLL.", "new.txt.",
  };
  for (const std::string& name : names) {
    EXPECT_FALSE(Get(name).has_value()) << name;
    EXPECT_FALSE(Set(name, "changed")) << name;
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ServiceFilesWin, ProtectedFilesInAnyLetterCaseAndByTheirShortNames) {
  const std::string keyShort = ShortName(dir_, "secure-port\\private-key.pem");
  const std::string logShort = ShortName(dir_, "quintar.1.log");
  std::vector<Case> cases = {
      {"security.ini", false, false},
      {"SECURITY.INI", false, false},
      {"Security.Ini", false, false},
      {"secure-port/private-key.pem", false, false},
      {"SECURE-PORT\\Private-Key.PEM", false, false},
      {"secure-port/CERTIFICATE.pem", true, false},
      {"QUINTAR.LOG", false, false},
      {"Quintar.1.Log", false, false},
      {"WWW/Index.HTML", true, false},
      {"www\\new.html", false, false},
      {"glimmer.dll", true, false},
      {"GLIMMER.dll", true, false},
  };
  // The 8.3 names Windows (and Wine) give to long names open the same files.
  if (!keyShort.empty()) cases.push_back({keyShort.c_str(), false, false});
  if (!logShort.empty()) cases.push_back({logShort.c_str(), false, false});
  const std::string folderShort = ShortName(dir_, "secure-port");
  std::string keyInShortFolder = folderShort.empty() ? "" : folderShort + "\\private-key.pem";
  if (!keyInShortFolder.empty()) cases.push_back({keyInShortFolder.c_str(), false, false});
  EXPECT_FALSE(keyShort.empty() && logShort.empty()) << "no 8.3 names on this volume: nothing short was tried";

  const auto before = Snapshot();
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.name).has_value(), c.get) << c.name;
    EXPECT_EQ(Set(c.name, "changed"), c.set) << c.name;
  }
  EXPECT_EQ(Snapshot(), before);
  // The refusal names the file the short name stands for.
  if (!keyShort.empty()) {
    std::string path, resolved;
    ASSERT_TRUE(ServiceFilePathIn(dir_, keyShort, path, &resolved));
    EXPECT_EQ(resolved, dir_ + "secure-port\\private-key.pem");
    EXPECT_STREQ(FileRefusal(dir_, keyShort, resolved, FileAccess::Read), "the private key of the secure port");
  }
  std::string path, resolved;
  ASSERT_TRUE(ServiceFilePathIn(dir_, "notes.txt.", path, &resolved));
  EXPECT_STREQ(FileRefusal(dir_, "notes.txt.", resolved, FileAccess::Read), "a name the system reads as another");
}

TEST_F(ServiceFilesWin, NoNameGoesThroughAFolderLinkWhereverItLeads) {
  ASSERT_TRUE(Link("out", base_ + "outside", true));
  ASSERT_TRUE(Link("subalias", dir_ + "sub", true));
  // Junctions, and the Linux links to folders under Wine, are reparse points.
  EXPECT_TRUE(IsReparsePoint(dir_ + "out"));
  EXPECT_TRUE(IsReparsePoint(dir_ + "subalias"));

  const auto before = Snapshot();
  const std::string refused[] = {"out/secret.txt", "OUT\\secret.txt", "out/new.txt", "out", "subalias/deeper/a.txt",
                                 "SubAlias\\deeper\\new.txt", "subalias", "subalias/new.txt"};
  for (const std::string& name : refused) {
    EXPECT_FALSE(Get(name).has_value()) << name;
    EXPECT_FALSE(Set(name, "changed")) << name;
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Contents(base_ + "outside\\secret.txt"), "secret");
  EXPECT_EQ(::GetFileAttributesA((base_ + "outside\\new.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(::GetFileAttributesA((dir_ + "sub\\new.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ServiceFilesWin, AFileLinkIsRefusedOrIsTheFileItLeadsTo) {
  if (!Link("leak.txt", base_ + "outside\\secret.txt", false))
    GTEST_SKIP() << "this user may not make symbolic links to files here";
  ASSERT_TRUE(Link("alias.ini", dir_ + "config.ini", false));
  ASSERT_TRUE(Link("key-alias.txt", dir_ + "secure-port\\private-key.pem", false));

  const auto before = Snapshot();
  for (const char* name : {"leak.txt", "LEAK.TXT", "key-alias.txt"}) {
    EXPECT_FALSE(Get(name).has_value()) << name;
    EXPECT_FALSE(Set(name, "changed")) << name;
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Contents(base_ + "outside\\secret.txt"), "secret");

  // One that leads inside is refused where it is a reparse point (Windows); where the system
  // shows none (a Linux link under Wine, which Wine opens as the file it leads to), it is
  // that file, with that file's protections.
  if (IsReparsePoint(dir_ + "alias.ini")) {
    EXPECT_FALSE(Get("alias.ini").has_value());
    EXPECT_FALSE(Set("alias.ini", "changed"));
    return;
  }
  std::string path, resolved;
  ASSERT_TRUE(ServiceFilePathIn(dir_, "alias.ini", path, &resolved));
  EXPECT_EQ(resolved, dir_ + "config.ini");
  ASSERT_TRUE(ServiceFilePathIn(dir_, "key-alias.txt", path, &resolved));
  EXPECT_STREQ(FileRefusal(dir_, "key-alias.txt", resolved, FileAccess::Read), "the private key of the secure port");
  EXPECT_EQ(Get("alias.ini"), "[Quintar]\r\n");
  EXPECT_TRUE(Set("alias.ini", "through the link"));
  EXPECT_EQ(Contents(dir_ + "config.ini"), "through the link");
}

}  // namespace
