// The words a user at a terminal, and the log, get when the WebSocket port is taken.
#include "core/TakenPort.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  platform::PortHolder holder;
  const char* who;
};

platform::PortHolder OtherUsers(uint32_t pid, const char* program, const char* user) {
  platform::PortHolder holder{true, false, pid, program};
  holder.otherUser = true;
  holder.user = user;
  return holder;
}

const std::string kOwnRemedy = "Stop the other one, or give this one another [Quintar] PORT in /srv/q/config.ini.";
const std::string kOtherUsersRemedy =
    "Each user of this machine needs a port of their own: give this one another [Quintar] PORT, pinned in "
    "security.ini beside /srv/q/config.ini (the installers' --port / /PORT=), and point its pages there.";

TEST(TakenPort, NamesTheHolderAsFarAsTheSystemTellsIt) {
  const Case cases[] = {
      {{true, false, 4242, "quintar"}, "quintar (process 4242)"},
      {{true, false, 4242, ""}, "a program (process 4242)"},
      // Another user's program names itself: no control sequence reaches the terminal.
      {{true, false, 99, "evil\x1b]0;x\x07\n\xc3\xa9"}, "evil?]0;x???? (process 99)"},
      {{true, false, 0, ""}, "another program"},
      {{true, true, 17, "quintar"}, "this Quintar itself (another of its servers)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TakenPortText(6080, c.holder, "/srv/q/config.ini"),
              std::string("quintar: port 6080 is taken by ") + c.who +
                  ", so this Quintar serves no pages; it keeps running until it is stopped. " + kOwnRemedy + "\n");
  }
}

// Two users of one machine: the port is the machine's, so the other user's program is named
// with its user, and the remedy is a port of this user's own.
TEST(TakenPort, AnotherUsersHolderIsNamedWithItsUser) {
  const Case cases[] = {
      {OtherUsers(4242, "quintar", "alice (uid 1000)"), "quintar (process 4242) of another user of this machine, alice (uid 1000)"},
      {OtherUsers(0, "", "uid 1001"), "another program of another user of this machine, uid 1001"},
      {OtherUsers(0, "", ""), "another program of another user of this machine, unknown"},
      {OtherUsers(7, "q", "evil\x1b[2J"), "q (process 7) of another user of this machine, evil?[2J"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TakenPortText(6080, c.holder, "/srv/q/config.ini"),
              std::string("quintar: port 6080 is taken by ") + c.who +
                  ", so this Quintar serves no pages; it keeps running until it is stopped. " + kOtherUsersRemedy +
                  "\n");
    EXPECT_EQ(TakenPortLogText(6080, c.holder, "/srv/q/config.ini"),
              std::string("CLive::WSServerThread, port 6080 is taken by ") + c.who + ". " + kOtherUsersRemedy + "\n");
  }
}

}  // namespace
