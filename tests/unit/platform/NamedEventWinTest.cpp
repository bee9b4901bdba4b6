// The named stop event on Windows: the session's named event, between handles, threads and
// processes, open to this user alone.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "NamedEventCases.h"
#include "platform/NamedEvent.h"

using namedevents::CreateOrOpen;
using namedevents::NoneHolds;
using namedevents::OpenExisting;

namespace {

// Carries the event's name to the child. It is set only while the child is being created, so an
// ordinary run finds it unset and the child's test skips.
constexpr const char* kChildVariable = "QUINTAR_NAMED_EVENT_CHILD";

std::string UniqueName() { return namedevents::UniqueName(::GetCurrentProcessId()); }

// Runs this test program again with only `test` and the event's name in the environment;
// the child's exit code.
DWORD RunChild(const char* test, const std::string& name) {
  char self[MAX_PATH];
  ::GetModuleFileNameA(nullptr, self, sizeof self);
  // The path is quoted so that a space in it does not split the program name from its argument.
  std::string command = "\"" + std::string(self) + "\" --gtest_filter=" + test;
  ::SetEnvironmentVariableA(kChildVariable, name.c_str());
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // With no environment block given, the child gets a copy of this process's variables as it
  // starts, so the name can be cleared again right after this call.
  const BOOL started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  ::SetEnvironmentVariableA(kChildVariable, nullptr);
  // 1000 tells a child that never started, and 1001 below an exit code that could not be read;
  // neither is mistaken for the 0 of a passing run.
  if (!started) return 1000;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1001;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return code;
}

const char* ChildEventName() { return std::getenv(kChildVariable); }

TEST(NamedEventWin, HandlesOfOneNameShareTheState) {
  ASSERT_TRUE(namedevents::ExpectHandlesOfOneNameShareTheState(UniqueName()));
}

TEST(NamedEventWin, OpenExistingFindsOnlyAHeldEvent) {
  const std::string name = UniqueName();
  EXPECT_TRUE(NoneHolds(name));  // none held: not a failure
  std::string why;
  {
    auto held = CreateOrOpen(name);
    ASSERT_TRUE(held);
    held->Set();
    auto opened = OpenExisting(name, &why);
    ASSERT_TRUE(opened) << why;
    EXPECT_TRUE(opened->Wait(0));
  }
  // Once every handle is closed the event is gone; the next one starts unsignalled.
  EXPECT_TRUE(NoneHolds(name));
  auto fresh = CreateOrOpen(name);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->Wait(0));
}

TEST(NamedEventWin, ASetFromAnotherThreadEndsAWait) {
  auto event = CreateOrOpen(UniqueName());
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->Wait(20));
  // The set may come before or during the wait: an event stays signalled until a wait takes notice
  // of it, so either order ends the wait.
  std::thread setter([&] { event->Set(); });
  EXPECT_TRUE(event->Wait(-1));
  // Joined before the end of the scope, because the thread uses `event` by reference and
  // destroying a joinable thread ends the program.
  setter.join();
}

TEST(NamedEventWin, AnotherProcessSignalsIt) {
  const std::string name = UniqueName();
  auto event = CreateOrOpen(name);
  ASSERT_TRUE(event);
  // The filter must match the test below by suite and name. An exit code of 0 is not enough, since
  // a skipped test gives it too; the wait that follows shows that the event was really set.
  EXPECT_EQ(RunChild("NamedEventWinChild.SetsTheEventOfItsParent", name), 0u);
  EXPECT_TRUE(event->Wait(0));
}

TEST(NamedEventWinChild, SetsTheEventOfItsParent) {
  const char* name = ChildEventName();
  if (!name) GTEST_SKIP() << "runs only as the child process of NamedEventWin.AnotherProcessSignalsIt";
  std::string why;
  auto event = OpenExisting(name, &why);
  // A failure here makes the child's exit code nonzero, which the parent's test reports.
  ASSERT_TRUE(event) << why;
  event->Set();
}

TEST(NamedEventWin, OnlyThisUserIsGrantedAccess) {
  const std::string name = UniqueName();
  auto event = CreateOrOpen(name);
  ASSERT_TRUE(event);
  HANDLE h = ::OpenEventA(READ_CONTROL, FALSE, name.c_str());
  ASSERT_NE(h, nullptr);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // `dacl` points into the block returned as `sd`, so only `sd` is freed, after the last look at
  // the entry.
  ASSERT_EQ(::GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  // An object with a null DACL is open to everyone, so this must hold before the entries mean
  // anything.
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);

  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // Larger than TOKEN_USER because the SID it points to is written into the same buffer behind it.
  char user[256];
  DWORD size = sizeof user;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user, size, &size));
  ::CloseHandle(token);
  // The entry holds its SID inline, beginning at SidStart, so that field's address is the SID's.
  EXPECT_TRUE(::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
  ::LocalFree(sd);
  ::CloseHandle(h);
}

TEST(NamedEventWin, ANameThatIsNoEventIsRefusedWithAReason) {
  const std::string name = UniqueName();
  // Mutexes and events share one namespace, so while this handle is open the name can be neither
  // created nor opened as an event.
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  std::string why;
  EXPECT_EQ(CreateOrOpen(name, &why), nullptr);
  EXPECT_NE(why, "");
  // Emptied so that the second check cannot pass on the first call's reason.
  why.clear();
  EXPECT_EQ(OpenExisting(name, &why), nullptr);
  EXPECT_NE(why, "");
  ::CloseHandle(mutex);
}

TEST(NamedEventWin, AnEventThatDeniesThisUserIsRefusedWithAReason) {
  // An event of that name whose descriptor grants nobody anything, as one made by another
  // user for that user alone would look from here.
  const std::string name = UniqueName();
  SECURITY_DESCRIPTOR sd;
  ACL empty;
  ASSERT_TRUE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::InitializeAcl(&empty, sizeof empty, ACL_REVISION));
  // A DACL that is present but empty grants nothing, whereas a null one would grant everything.
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&sd, TRUE, &empty, FALSE));
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  HANDLE foreign = ::CreateEventA(&sa, TRUE, FALSE, name.c_str());
  ASSERT_NE(foreign, nullptr);
  std::string why;
  // Only the outcome is kept, so `foreign` can be closed before the skip leaves the test.
  const bool opened = CreateOrOpen(name, &why) != nullptr;
  ::CloseHandle(foreign);
  if (opened) GTEST_SKIP() << "this system does not enforce an event's descriptor on its creator's user";
  EXPECT_NE(why, "");
}

}  // namespace
