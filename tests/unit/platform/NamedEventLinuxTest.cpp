// The named event between handles, threads and processes.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "NamedEventCases.h"
#include "platform/NamedEvent.h"

using namedevents::CreateOrOpen;
using namedevents::NoneHolds;
using namedevents::OpenExisting;

namespace {

std::string UniqueName() { return namedevents::UniqueName(static_cast<unsigned long>(::getpid())); }

namespace fs = std::filesystem;

// The effective id is used, as it is the one that owns the files a process creates.
const std::string kUid = std::to_string(::geteuid());
const std::string kRuntimeDir = "/run/user/" + kUid;
const std::string kTmpDir = "/tmp/quintar-" + kUid;

// Where this user's events live: the session's runtime folder when it is this user's
// private folder, else this user's private folder under /tmp.
std::string EventPlace() {
  // lstat does not follow links, so a link at kRuntimeDir fails S_ISDIR even when it leads to a
  // private folder, and /tmp is chosen. The mode must match exactly: 0755 also falls through to
  // kTmpDir.
  struct stat st {};
  if (::lstat(kRuntimeDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 0777) == 0700)
    return kRuntimeDir;
  return kTmpDir;
}

// The files of `dir` whose names contain `marker`.
std::vector<fs::path> FilesWith(const std::string& dir, const std::string& marker) {
  std::vector<fs::path> found;
  // With an error code, a folder that does not exist gives an empty list instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().find(marker) != std::string::npos) found.push_back(e.path());
  return found;
}

// The file name the event `name` has in its folder (held for a moment to see it).
std::string ObjectFileName(const std::string& name, const std::string& marker) {
  // The handle has to outlive the listing, because the file goes away with the last handle. No
  // match or several give an empty string, which callers treat as failure.
  auto event = CreateOrOpen(name);
  const auto files = FilesWith(EventPlace(), marker);
  return event && files.size() == 1 ? files[0].filename().string() : std::string();
}

// Runs `body` in a child process; its result is the child's exit code.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit leaves without the test program's exit handlers and buffered output running a second
  // time. Expectations that fail in the child are not counted in the parent, so body must report
  // through its result.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal cannot pass for success: signal 11 gives 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(NamedEventLinux, HandlesOfOneNameShareTheState) {
  auto a = namedevents::ExpectHandlesOfOneNameShareTheState(UniqueName());
  ASSERT_TRUE(a);
  // A wait with a timeout must give up too, not only the poll with 0.
  EXPECT_FALSE(a->Wait(20));
}

TEST(NamedEventLinux, SetWakesAWaitingThread) {
  const std::string name = UniqueName();
  auto waiterSide = CreateOrOpen(name);
  auto setterSide = CreateOrOpen(name);
  ASSERT_TRUE(waiterSide && setterSide);
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = waiterSide->Wait(-1); });
  // Gives the waiter time to block, so that Set has to wake it. If the thread is slower than that,
  // it finds the event already signalled and the test still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  setterSide->Set();
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(NamedEventLinux, AnotherProcessSettingItWakesAWaiter) {
  const std::string name = UniqueName();
  auto event = CreateOrOpen(name);
  ASSERT_TRUE(event);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Opens by name instead of using the handle inherited through fork, so the two processes meet
    // only through the name.
    auto mine = OpenExisting(name);
    if (!mine) ::_exit(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the parent block first
    mine->Set();
    ::_exit(0);
  }
  // The limit turns a child that never sets the event into a failure instead of a hang.
  EXPECT_TRUE(event->Wait(30000));
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NamedEventLinux, ExistsWhileAnyProcessHoldsIt) {
  const std::string name = UniqueName();
  EXPECT_TRUE(NoneHolds(name));
  // A process that ended without closing (a crash) holds nothing, and its stop request
  // does not reach the next instance.
  EXPECT_EQ(InChild([&] {
              // release() gives up the pointer without running the destructor, so the handle is
              // still open when the child ends, as after a crash.
              auto e = CreateOrOpen(name);
              if (!e) return 1;
              e->Set();
              (void)e.release();
              return 0;
            }),
            0);
  EXPECT_TRUE(NoneHolds(name));
  // This handle is a temporary that is gone at the end of the statement, so the event created next
  // starts with no other holder.
  EXPECT_FALSE(CreateOrOpen(name)->Wait(0));

  auto first = CreateOrOpen(name);
  ASSERT_TRUE(first);
  first->Set();
  EXPECT_EQ(InChild([&] {
              auto e = OpenExisting(name);
              return e && e->Wait(0) ? 0 : 1;
            }),
            0);
  // While one holder is left, a new instance finds the stop request still there.
  auto second = CreateOrOpen(name);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Wait(0));
  first.reset();
  // The handle opened here is dropped at once, which leaves second as the last holder; resetting
  // it must then make the name disappear.
  EXPECT_TRUE(OpenExisting(name));
  second.reset();

  EXPECT_TRUE(NoneHolds(name));
  auto fresh = CreateOrOpen(name);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->Wait(0));
}

TEST(NamedEventLinux, LeavesNothingBehindAndIsPrivate) {
  const std::string marker = "privacycheck" + std::to_string(::getpid());
  {
    // The inner scope closes the event before the folder is searched again for a leftover file.
    auto event = CreateOrOpen(marker);
    ASSERT_TRUE(event);
    struct stat dir {};
    ASSERT_EQ(::lstat(EventPlace().c_str(), &dir), 0);
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_EQ(dir.st_uid, ::geteuid());
    const auto files = FilesWith(EventPlace(), marker);
    ASSERT_EQ(files.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::lstat(files[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  EXPECT_TRUE(FilesWith(EventPlace(), marker).empty());
}

TEST(NamedEventLinux, OtherUsersCannotReachIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string name = UniqueName();
  auto event = CreateOrOpen(name);
  ASSERT_TRUE(event);
  EXPECT_EQ(InChild([&] {
              // The group has to change first, because after setuid the process no longer has the
              // right to change it. The distinct exit codes tell which step failed.
              if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
              if (OpenExisting(name)) return 1;
              auto own = CreateOrOpen(name);  // that user's own event of this name
              if (!own) return 3;
              own->Set();
              return 0;
            }),
            0);
  // The child has set its own event of the same name, and this one must not have noticed.
  EXPECT_FALSE(event->Wait(0));

  // An object of another user under our name is refused, not used.
  const std::string marker = "foreign" + std::to_string(::getpid());
  // Stays open so that its file is still in the folder when the owner is changed below.
  auto held = CreateOrOpen(marker);
  ASSERT_TRUE(held);
  const auto files = FilesWith(EventPlace(), marker);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(::chown(files[0].c_str(), 65534, 65534), 0);
  std::string why;
  EXPECT_EQ(CreateOrOpen(marker, &why), nullptr);
  EXPECT_NE(why.find(files[0].string() + " belongs to user 65534"), std::string::npos) << why;
  EXPECT_EQ(OpenExisting(marker, &why), nullptr);
  EXPECT_NE(why.find("belongs to user 65534"), std::string::npos) << why;
}

TEST(NamedEventLinux, WhatIsNotTheUsersOwnFileIsRefused) {
  const std::string marker = "squat" + std::to_string(::getpid());
  const std::string name = "###$$$" + marker + "$$$###";
  // The event that revealed the file name is closed again by now, so the path is free for each
  // squat.
  const std::string file = ObjectFileName(name, marker);
  ASSERT_FALSE(file.empty());
  const fs::path path = fs::path(EventPlace()) / file;
  const fs::path target = fs::path(EventPlace()) / (marker + ".target");
  struct Squat {
    const char* what;
    std::function<void()> place;
    std::string why;
  };
  const Squat squats[] = {
      {"a link to a file of the user",
       [&] {
         std::ofstream(target).put('\0');
         fs::create_symlink(target, path);
       },
       " is a symbolic link"},
      {"a dangling link", [&] { fs::create_symlink(target.string() + ".none", path); }, " is a symbolic link"},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, " is not a regular file"},
      {"a folder", [&] { fs::create_directory(path); }, "cannot open " + path.string()},
  };
  // Each round puts one object in the file's place, expects both ways of opening to refuse it, and
  // clears the path for the next.
  for (const Squat& squat : squats) {
    squat.place();
    std::string why;
    EXPECT_EQ(CreateOrOpen(name, &why), nullptr) << squat.what;
    EXPECT_NE(why.find(squat.why), std::string::npos) << squat.what << ": " << why;
    EXPECT_NE(why.find(path.string()), std::string::npos) << squat.what << ": " << why;
    EXPECT_EQ(OpenExisting(name, &why), nullptr) << squat.what;
    // Held overwrites why on each failure and expects an empty text for NotFound, so a text here
    // shows that the squat was reported as an error and not as a missing event.
    EXPECT_FALSE(why.empty()) << squat.what;
    fs::remove(path);
    // Only the first squat creates the target; removing a missing file is no error.
    fs::remove(target);
  }
  auto fresh = CreateOrOpen(name);  // the name is usable again once the squat is gone
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->Wait(0));
}

// Runs `body` in a child process with private, empty /tmp and /run/user, so that what it
// does to this user's folders reaches no other test or service. The result is the child's
// complaint, empty when all went well, or "skip: ..." when it cannot make those mounts.
std::string InPrivateFolders(const std::function<std::string()>& body) {
  // Carries the complaint from the child to the parent, since an exit code has no room for text.
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string result;
    // The order matters: the new namespace first, then every mount in it made private, and only
    // then the two tmpfs mounts. Otherwise they could spread to the namespace the other processes
    // use.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
        ::mount("tmpfs", "/run/user", "tmpfs", 0, "mode=0755") != 0)
      result = "skip: cannot mount private /tmp and /run/user";
    else
      result = body();
    if (::write(out[1], result.data(), result.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  // Reading ends when no write end is left, which is why the parent closes its own first. It also
  // comes before waitpid, so a child with a long text cannot block on a full pipe while the parent
  // waits for it.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Makes the result non-empty even when the child died before it could write anything.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " (the child failed)";
  return text;
}

// Gives the type and permission bits as text, "d0700" for a private folder. A link is not followed
// and gets "-", like a file.
std::string ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  char text[16];
  std::snprintf(text, sizeof text, "%s%04o", S_ISDIR(st.st_mode) ? "d" : "-", st.st_mode & 07777);
  return text;
}

// mkdir's mode is reduced by the umask, so chmod sets it again: under a umask of 0077, 0755 would
// otherwise become 0700 and the case would test nothing.
void MakeDir(const std::string& path, mode_t mode, uid_t owner) {
  ::mkdir(path.c_str(), mode);
  ::chmod(path.c_str(), mode);
  if (::chown(path.c_str(), owner, owner) != 0) std::perror("chown");
}

// One arrangement of the folders and what must come of it: either place is filled, or it is empty
// and why holds part of the expected reason.
struct PlaceCase {
  const char* what;
  std::function<void()> prepare;  // run in the private /tmp and /run/user
  std::string place;               // where the event's file is then; empty when refused
  std::string why;                 // for a refusal, what the reason says
};

// Checks one case in the child; the complaint, or empty.
std::string CheckPlace(const PlaceCase& c) {
  c.prepare();
  const std::string marker = "placecheck";
  std::string why;
  auto event = CreateOrOpen("###$$$" + marker + "$$$###", &why);
  // For a refusal, opening an existing event must fail as well, not only creating one.
  if (c.place.empty()) {
    if (event) return "opened although refused";
    if (why.find(c.why) == std::string::npos) return "reason: " + why;
    auto existing = OpenExisting("###$$$" + marker + "$$$###", &why);
    if (existing) return "an existing event was found";
    return std::string();
  }
  if (!event) return "refused: " + why;
  if (FilesWith(c.place, marker).size() != 1) return "not in " + c.place;
  // Holds for folders made or repaired along the way too. With a umask of 0277 a plain mkdir with
  // 0700 would leave 0500, and one case starts from a folder with 0500.
  if (ModeOf(c.place) != "d0700") return c.place + " has mode " + ModeOf(c.place);
  // When the runtime folder serves, nothing may appear under /tmp.
  if (c.place != kTmpDir && ModeOf(kTmpDir) != "missing") return kTmpDir + " was made";
  if (!OpenExisting("###$$$" + marker + "$$$###", &why)) return "not found again: " + why;
  return std::string();
}

TEST(NamedEventLinux, LivesOnlyInAFolderOfTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for private mounts and other users' files";
  const uid_t me = ::geteuid();
  const PlaceCase cases[] = {
      {"no runtime folder: a private one under /tmp, whatever the umask", [] { ::umask(0277); }, kTmpDir, ""},
      {"the user's runtime folder", [=] { MakeDir(kRuntimeDir, 0700, me); }, kRuntimeDir, ""},
      {"a runtime folder open to others", [=] { MakeDir(kRuntimeDir, 0755, me); }, kTmpDir, ""},
      {"another user's runtime folder", [] { MakeDir(kRuntimeDir, 0700, 65534); }, kTmpDir, ""},
      {"a runtime folder that is a link",
       [=] {
         MakeDir("/tmp/elsewhere", 0700, me);
         // The link leads to a folder with the right owner and mode, so only the link itself can
         // be the reason to pass it over.
         fs::create_directory_symlink("/tmp/elsewhere", kRuntimeDir);
       },
       kTmpDir, ""},
      {"the folder under /tmp belongs to another user", [] { MakeDir(kTmpDir, 0700, 65534); }, "",
       kTmpDir + " belongs to user 65534, not to this user"},
      {"the folder under /tmp is a link to one of the user's",
       [=] {
         MakeDir("/tmp/elsewhere", 0700, me);
         fs::create_directory_symlink("/tmp/elsewhere", kTmpDir);
       },
       "", kTmpDir + " is a symbolic link"},
      {"the folder under /tmp is open to others", [=] { MakeDir(kTmpDir, 0755, me); }, "",
       kTmpDir + " has mode 0755, not 0700"},
      {"the folder under /tmp lets others pass", [=] { MakeDir(kTmpDir, 0701, me); }, "",
       kTmpDir + " has mode 0701, not 0700"},
      {"the folder under /tmp lacks the user's own bits (a umask)", [=] { MakeDir(kTmpDir, 0500, me); }, kTmpDir,
       ""},
      {"a file in the folder's place", [] { std::ofstream(kTmpDir).put('x'); }, "", kTmpDir + " is not a directory"},
      {"/tmp is read-only",
       [] {
         // Affects only the child's own tmpfs, so the real /tmp stays writable.
         if (::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) std::perror("remount");
       },
       "", "cannot create " + kTmpDir + ": Read-only file system"},
  };
  // Each case gets its own child and fresh mounts, so neither folders nor the umask carry over to
  // the next.
  for (const PlaceCase& c : cases) {
    const std::string complaint = InPrivateFolders([&] { return CheckPlace(c); });
    // rfind with position 0 tests for the prefix only. Missing mount rights skip the whole test,
    // as no case could run without them.
    if (complaint.rfind("skip:", 0) == 0) GTEST_SKIP() << complaint;
    EXPECT_EQ(complaint, "") << c.what;
  }
}

}  // namespace
