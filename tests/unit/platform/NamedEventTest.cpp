// The named event between handles, threads and processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/NamedEvent.h"

using platform::NamedEvent;

namespace {

// A name no other test (or test run) uses, with the characters of the stop event's name.
std::string UniqueName() {
  static std::atomic<int> counter{0};
  return "###$$$unit test " + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "$$$###";
}

// Runs `body` in a child process; its result is the child's exit code.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(NamedEvent, HandlesOfOneNameShareTheState) {
  const std::string name = UniqueName();
  auto a = NamedEvent::CreateOrOpen(name);
  auto b = NamedEvent::CreateOrOpen(name);
  auto other = NamedEvent::CreateOrOpen(name + "x");
  ASSERT_TRUE(a && b && other);
  EXPECT_FALSE(b->Wait(0));
  a->Set();
  EXPECT_TRUE(b->Wait(0));
  EXPECT_TRUE(b->Wait(0));  // manual reset: stays signalled
  EXPECT_FALSE(other->Wait(0));
  b->Reset();
  EXPECT_FALSE(a->Wait(0));
  EXPECT_FALSE(a->Wait(20));
}

TEST(NamedEvent, SetWakesAWaitingThread) {
  const std::string name = UniqueName();
  auto waiterSide = NamedEvent::CreateOrOpen(name);
  auto setterSide = NamedEvent::CreateOrOpen(name);
  ASSERT_TRUE(waiterSide && setterSide);
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = waiterSide->Wait(-1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  setterSide->Set();
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(NamedEvent, AnotherProcessSettingItWakesAWaiter) {
  const std::string name = UniqueName();
  auto event = NamedEvent::CreateOrOpen(name);
  ASSERT_TRUE(event);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto mine = NamedEvent::OpenExisting(name);
    if (!mine) ::_exit(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the parent block first
    mine->Set();
    ::_exit(0);
  }
  EXPECT_TRUE(event->Wait(30000));
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NamedEvent, ExistsWhileAnyProcessHoldsIt) {
  const std::string name = UniqueName();
  EXPECT_EQ(NamedEvent::OpenExisting(name), nullptr);
  // A process that ended without closing (a crash) holds nothing, and its stop request
  // does not reach the next instance.
  EXPECT_EQ(InChild([&] {
              auto e = NamedEvent::CreateOrOpen(name);
              if (!e) return 1;
              e->Set();
              (void)e.release();
              return 0;
            }),
            0);
  EXPECT_EQ(NamedEvent::OpenExisting(name), nullptr);
  EXPECT_FALSE(NamedEvent::CreateOrOpen(name)->Wait(0));

  auto first = NamedEvent::CreateOrOpen(name);
  ASSERT_TRUE(first);
  first->Set();
  EXPECT_EQ(InChild([&] {
              auto e = NamedEvent::OpenExisting(name);
              return e && e->Wait(0) ? 0 : 1;
            }),
            0);
  // While one holder is left, a new instance finds the stop request still there.
  auto second = NamedEvent::CreateOrOpen(name);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Wait(0));
  first.reset();
  EXPECT_TRUE(NamedEvent::OpenExisting(name));
  second.reset();

  EXPECT_EQ(NamedEvent::OpenExisting(name), nullptr);
  auto fresh = NamedEvent::CreateOrOpen(name);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->Wait(0));
}

TEST(NamedEvent, LeavesNothingBehindAndIsPrivate) {
  const std::string marker = "privacycheck" + std::to_string(::getpid());
  const auto shmFiles = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
      if (e.path().filename().string().find(marker) != std::string::npos) found.push_back(e.path());
    return found;
  };
  {
    auto event = NamedEvent::CreateOrOpen(marker);
    ASSERT_TRUE(event);
    const auto files = shmFiles();
    ASSERT_EQ(files.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  EXPECT_TRUE(shmFiles().empty());
}

TEST(NamedEvent, OtherUsersCannotReachIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string name = UniqueName();
  auto event = NamedEvent::CreateOrOpen(name);
  ASSERT_TRUE(event);
  EXPECT_EQ(InChild([&] {
              if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
              if (NamedEvent::OpenExisting(name)) return 1;
              auto own = NamedEvent::CreateOrOpen(name);  // that user's own event of this name
              if (!own) return 3;
              own->Set();
              return 0;
            }),
            0);
  EXPECT_FALSE(event->Wait(0));

  // An object of another user under our name is refused, not used.
  const std::string marker = "foreign" + std::to_string(::getpid());
  auto held = NamedEvent::CreateOrOpen(marker);
  ASSERT_TRUE(held);
  for (const auto& f : std::filesystem::directory_iterator("/dev/shm")) {
    if (f.path().filename().string().find(marker) != std::string::npos) {
      ASSERT_EQ(::chown(f.path().c_str(), 65534, 65534), 0);
    }
  }
  EXPECT_EQ(NamedEvent::CreateOrOpen(marker), nullptr);
  EXPECT_EQ(NamedEvent::OpenExisting(marker), nullptr);
}

}  // namespace
