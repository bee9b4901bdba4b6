// The file replace and its temporary files on Windows, against real files in a temporary
// folder.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <io.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/FileReplace.h"
#include "platform/Ini.h"
#include "platform/TempFiles.h"

namespace {

// Gives every test a fresh folder of real files. m_sDir ends in a backslash, and the helpers
// append bare names to it directly.
class FileReplaceWin : public testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(::GetTempPathA(sizeof temp, temp), 0u);
    static std::atomic<int> counter{0};
    // The process id keeps test processes running side by side apart, the counter the tests within
    // one process. CreateDirectoryA fails on an existing folder, so no test starts among
    // leftovers.
    m_sDir = std::string(temp) + "quintar-files-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(++counter) + "\\";
    ASSERT_TRUE(::CreateDirectoryA(m_sDir.c_str(), nullptr));
  }
  void TearDown() override { RemoveTree(m_sDir); }
  // Empties the folder depth first, because RemoveDirectoryA takes only empty ones. dir must end
  // in a backslash, since "*" and the names are appended as they are.
  static void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((dir + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        // Attributes are cleared first because DeleteFileA refuses read-only files, which some
        // tests leave behind.
        const std::string path = dir + name;
        ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        // A link to a folder is not entered, or the recursion would delete what its target holds.
        // It falls through to DeleteFileA, which fails on a directory, and then RemoveDirectoryA
        // takes away the link alone.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
          RemoveTree(path + "\\");
        else if (!::DeleteFileA(path.c_str()))
          ::RemoveDirectoryA(path.c_str());
      } while (::FindNextFileA(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryA(dir.c_str());
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(m_sDir + name, std::ios::binary) << text;
  }
  // Binary mode shows line ends and zero bytes as stored. A missing file also reads as "", so a
  // check for empty contents needs Names() to prove that the file exists.
  std::string Read(const std::string& name) const {
    std::ifstream in(m_sDir + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Lists files and folders, hidden ones included, so a temporary left behind would show up. The
  // names are not sorted here; the tests write their expected lists alphabetically.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((m_sDir + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return names;
  }
  // The size is passed explicitly, so zero bytes inside the text reach the file.
  bool Replace(const std::string& path, const std::string& text) {
    return static_cast<bool>(
        platform::ReplaceFileContents(path, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  std::string m_sDir;
};

TEST_F(FileReplaceWin, ReplaceWritesNewAndExistingFilesLeavingNoTemporary) {
  EXPECT_TRUE(Replace(m_sDir + "new.txt", "first"));
  EXPECT_EQ(Read("new.txt"), "first");
  // 12 is 6 letters, the zero byte and 5 letters; without the length the string would end after
  // "second".
  EXPECT_TRUE(Replace(m_sDir + "new.txt", std::string("second\0bytes", 12)));
  EXPECT_EQ(Read("new.txt"), std::string("second\0bytes", 12));
  EXPECT_TRUE(Replace(m_sDir + "new.txt", ""));
  EXPECT_EQ(Read("new.txt"), "");
  // '/' continues a folder that ends in '\', as the service's paths do.
  ::CreateDirectoryA((m_sDir + "sub").c_str(), nullptr);
  EXPECT_TRUE(Replace(m_sDir + "sub/x.json", "{}"));
  EXPECT_EQ(Read("sub\\x.json"), "{}");
  EXPECT_EQ(Names(), (std::vector<std::string>{"new.txt", "sub"}));
}

// The new contents must not cost the file its old attributes, which a plain swap for a freshly
// created file would.
TEST_F(FileReplaceWin, ReplaceKeepsTheOldFileAttributes) {
  Write("hidden.txt", "old");
  ASSERT_TRUE(::SetFileAttributesA((m_sDir + "hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(Replace(m_sDir + "hidden.txt", "new"));
  EXPECT_EQ(Read("hidden.txt"), "new");
  EXPECT_TRUE(::GetFileAttributesA((m_sDir + "hidden.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(FileReplaceWin, ReplaceRefusesWhatIsNoWritableRegularFile) {
  Write("ro.txt", "read only");
  ASSERT_TRUE(::SetFileAttributesA((m_sDir + "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(Replace(m_sDir + "ro.txt", "changed"));
  EXPECT_EQ(Read("ro.txt"), "read only");
  EXPECT_TRUE(::GetFileAttributesA((m_sDir + "ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);

  ::CreateDirectoryA((m_sDir + "folder").c_str(), nullptr);
  EXPECT_FALSE(Replace(m_sDir + "folder", "x"));
  EXPECT_FALSE(Replace(m_sDir + "missing\\x.txt", "x"));
  // The refused calls left neither a temporary nor a "missing" folder behind.
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "ro.txt"}));
}

// A folder that is a reparse point: a symbolic link made here when the system lets this
// user make one, else a folder of the user's profile that is one already (Wine shows its
// profile folders that lead to the Linux home as such).
std::string LinkedFolder(const std::string& dir) {
  const std::string link = dir + "linked";
  ::CreateDirectoryA((dir + "real").c_str(), nullptr);
  ::CreateSymbolicLinkA(link.c_str(), (dir + "real").c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // Whether the link was made is judged by what now stands at its path, not by the call's result.
  // GetFileAttributesA describes a symbolic link itself rather than its target, so the reparse bit
  // is visible here.
  DWORD attributes = ::GetFileAttributesA(link.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return link;
  char desktop[MAX_PATH];
  if (::SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop) != S_OK) return {};
  attributes = ::GetFileAttributesA(desktop);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return desktop;
  return {};
}

TEST_F(FileReplaceWin, ReplaceRefusesAPathThroughAReparsePoint) {
  const std::string folder = LinkedFolder(m_sDir);
  if (folder.empty()) GTEST_SKIP() << "no folder that is a reparse point can be had here";
  // The folder may be the user's real desktop, outside the test's own folder, so the file name
  // carries the process id to stay clear of existing files.
  const std::string target = folder + "\\quintar-reparse-" + std::to_string(::GetCurrentProcessId()) + ".txt";
  EXPECT_FALSE(Replace(target, "x"));
  // Looked up through the link, so this also shows that nothing was written in the folder behind
  // it.
  EXPECT_EQ(::GetFileAttributesA(target.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(Replace(folder, "x"));  // the link itself
}

TEST_F(FileReplaceWin, TemporariesFollowTheNaming) {
  const platform::Result<platform::TemporaryFile> temp = platform::CreateTemporaryBeside(m_sDir + "config.ini");
  ASSERT_TRUE(temp) << temp.Why().text;
  ASSERT_GE(temp->fd, 0);
  ::_close(temp->fd);
  const std::string name = temp->path.substr(m_sDir.size());
  // For process 1234 the name starts with ".config.ini.tmp.1234."; what follows differs between
  // temporaries and is left open here.
  const std::string prefix = ".config.ini.tmp." + std::to_string(::GetCurrentProcessId()) + ".";
  EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
  EXPECT_EQ(platform::TemporaryWriterPid(name), ::GetCurrentProcessId());
  // A second one is another file; an existing name is never opened.
  const platform::Result<platform::TemporaryFile> second = platform::CreateTemporaryBeside(m_sDir + "config.ini");
  ASSERT_TRUE(second) << second.Why().text;
  ::_close(second->fd);
  EXPECT_NE(second->path, temp->path);
}

// A process started suspended, for a PID that is alive; ended and waited for, for one that
// is gone.
struct Child {
  PROCESS_INFORMATION pi{};
  // The program starts suspended and never runs its code, so starting the test's own executable
  // does not run the tests again. The path is quoted because it may contain spaces.
  bool Start(const std::string& program) {
    std::string command = "\"" + program + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    return ::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                            nullptr, &si, &pi);
  }
  // TerminateProcess returns before the process is gone, hence the wait ahead of closing the
  // handles. Clearing pi makes a second call, such as the destructor's after an explicit End, do
  // nothing.
  void End() {
    if (!pi.hProcess) return;
    ::TerminateProcess(pi.hProcess, 0);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    pi = {};
  }
  ~Child() { End(); }
};

TEST_F(FileReplaceWin, StartUpRemovesTheTemporariesOfGoneWriters) {
  char self[MAX_PATH];
  ::GetModuleFileNameA(nullptr, self, sizeof self);
  char system[MAX_PATH];
  ::GetSystemDirectoryA(system, sizeof system);
  Child same, other, ended;
  ASSERT_TRUE(same.Start(self));
  ASSERT_TRUE(other.Start(std::string(system) + "\\cmd.exe"));
  ASSERT_TRUE(ended.Start(self));
  // Copied before End, which clears pi.
  const DWORD endedPid = ended.pi.dwProcessId;
  ended.End();
  const std::string own = std::to_string(::GetCurrentProcessId());
  // Writers that count as gone: an ended process, a live process of another program, which can
  // only have got the number later, and this process's own id.
  const std::string gone[] = {".config.ini.tmp." + std::to_string(endedPid) + ".1",
                              ".config.ini.tmp." + std::to_string(other.pi.dwProcessId) + ".2",
                              ".crossdomain.xml.tmp." + own + ".3"};  // left by an earlier process
  // Names that must stay: one whose writer is alive and runs this same program, then three that
  // miss the naming by the leading dot, by a zero before the process id, and by the absent last
  // number.
  const std::string kept[] = {".config.ini.tmp." + std::to_string(same.pi.dwProcessId) + ".4",
                              "config.ini.tmp." + std::to_string(endedPid) + ".1",
                              ".config.ini.tmp.0" + std::to_string(endedPid) + ".1",
                              ".config.ini.tmp." + std::to_string(endedPid)};
  for (const std::string& name : gone) Write(name, "left over");
  for (const std::string& name : kept) Write(name, "keep");
  ::CreateDirectoryA((m_sDir + ".folder.tmp." + std::to_string(endedPid) + ".5").c_str(), nullptr);

  std::vector<std::string> removed = platform::RemoveStaleTemporaries(m_sDir);
  // Both lists are sorted because the order of removal does not matter; the entries are bare names
  // without the folder.
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected(std::begin(gone), std::end(gone));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const std::string& name : kept) EXPECT_EQ(Read(name), "keep") << name;
  EXPECT_EQ(::GetFileAttributesA((m_sDir + ".folder.tmp." + std::to_string(endedPid) + ".5").c_str()) &
                FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST_F(FileReplaceWin, IniWritesReplaceTheFileAndRefuseAReadOnlyOne) {
  const std::string ini = m_sDir + "config.ini";
  ASSERT_TRUE(platform::IniWriteString(ini, "Quintar", "PORT", "6080"));
  ASSERT_TRUE(platform::IniWriteString(ini, "Quintar", "WSS_PORT", "6081"));
  // The second write keeps the first key and adds its own below it in the same section. Lines end
  // in a bare \n, which the binary read would tell from \r\n.
  EXPECT_EQ(Read("config.ini"), "[Quintar]\nPORT=6080\nWSS_PORT=6081\n");
  // Section and key are found regardless of case.
  EXPECT_EQ(platform::IniReadInt(ini, "quintar", "port", 0), 6080);
  ASSERT_TRUE(::SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(platform::IniWriteString(ini, "Quintar", "PORT", "1"));  // as WritePrivateProfileString
  EXPECT_EQ(platform::IniReadInt(ini, "Quintar", "PORT", 0), 6080);
  // Neither the successful writes nor the refused one left a temporary.
  EXPECT_EQ(Names(), std::vector<std::string>{"config.ini"});
}

}  // namespace
