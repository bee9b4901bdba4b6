// The sibling restart's command line on Windows: "taskkill /IM NAME /F /T", started with a
// hidden window. A command line started so finds a program in the starting program's own
// folder first, so this test puts a copy of itself there as taskkill.exe; started under that
// name it records how it was started and ends before any test runs.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ProcessKiller.h"

namespace {

constexpr const char* kRecordVariable = "QUINTAR_TASKKILL_RECORD";

std::string ModulePath() {
  char buf[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, buf, sizeof buf);
  return std::string(buf, n);
}

bool EndsWithTaskkill(const std::string& path) {
  const std::string tail = "\\taskkill.exe";
  return path.size() >= tail.size() &&
         ::lstrcmpiA(path.substr(path.size() - tail.size()).c_str(), tail.c_str()) == 0;
}

// As the stand-in: the command line, then the window mode it was asked for.
const bool g_bStandIn = [] {
  if (!EndsWithTaskkill(ModulePath())) return false;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  ::GetStartupInfoA(&si);
  if (const char* record = std::getenv(kRecordVariable)) {
    std::ofstream out(record, std::ios::binary);
    out << ::GetCommandLineA() << "\n"
        << ((si.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(si.wShowWindow) : "no show flag") << "\n";
  }
  ::ExitProcess(0);
  return true;
}();

std::string WaitForRecord(const std::string& path) {
  for (int i = 0; i < 10000; ++i) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    if (std::count(text.begin(), text.end(), '\n') == 2) return text;
    ::Sleep(1);
  }
  return {};
}

TEST(ProcessKillerWin, RunsTaskkillHiddenWithTheExactCommandLine) {
  const std::string self = ModulePath();
  const std::string dir = self.substr(0, self.find_last_of('\\') + 1);
  const std::string standIn = dir + "taskkill.exe";
  ASSERT_TRUE(::CopyFileA(self.c_str(), standIn.c_str(), FALSE)) << ::GetLastError();
  for (const char* image : {"pelmar.exe", "drosk.exe", "fenwil.exe"}) {
    SCOPED_TRACE(image);
    const std::string record = dir + "taskkill-record-" + std::to_string(::GetCurrentProcessId()) + ".txt";
    ::DeleteFileA(record.c_str());
    ::SetEnvironmentVariableA(kRecordVariable, record.c_str());
    const platform::Result<> killed = platform::KillProcessTreeByImageName(image);
    ::SetEnvironmentVariableA(kRecordVariable, nullptr);
    EXPECT_TRUE(killed) << killed.Why().text;
    EXPECT_EQ(WaitForRecord(record), "taskkill /IM " + std::string(image) + " /F /T\n" + std::to_string(SW_HIDE) + "\n");
    ::DeleteFileA(record.c_str());
  }
  // The stand-in may still be ending: its file goes once it can.
  for (int i = 0; i < 5000 && !::DeleteFileA(standIn.c_str()); ++i) ::Sleep(1);
}

}  // namespace
