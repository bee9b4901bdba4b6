// The executable's path, the descriptor limit and the console's stop requests on Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/DescriptorLimit.h"
#include "platform/ExePath.h"
#include "platform/StopSignals.h"

namespace {

TEST(ExePathWin, IsTheModulesPathAndItsFolder) {
  char buf[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, buf, sizeof buf);
  ASSERT_GT(n, 0u);
  const std::string path = platform::ExecutablePath();
  EXPECT_EQ(path, std::string(buf, n));
  const std::string dir = platform::ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '\\');
  EXPECT_EQ(path.compare(0, dir.size(), dir), 0);
  EXPECT_EQ(path.find('\\', dir.size()), std::string::npos);  // the file name follows the folder
  // The service's files beside it are reached by appending their names.
  EXPECT_NE(::GetFileAttributesA((dir + path.substr(dir.size())).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(DescriptorLimitWin, IsTheHandleLimitAndNeedsNoRaise) {
  const platform::Result<uint64_t> limit = platform::RaiseDescriptorLimit();
  ASSERT_TRUE(limit);
  EXPECT_EQ(*limit, uint64_t{1} << 24);
  EXPECT_EQ(platform::DescriptorLimit(), *limit);
}

TEST(StopSignalsWin, CtrlBreakOfTheConsoleAsksToStop) {
  platform::InstallStopSignals();
  EXPECT_FALSE(platform::StopSignalled());
  // Sent to every process of the console, this one included; its handler runs on a thread
  // of its own.
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
    GTEST_SKIP() << "this process has no console to send Ctrl+Break on (error " << ::GetLastError() << ")";
  for (int i = 0; i < 5000 && !platform::StopSignalled(); ++i) ::Sleep(1);
  EXPECT_TRUE(platform::StopSignalled());
}

}  // namespace
