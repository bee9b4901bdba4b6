// The words a user at a terminal reads when the WebSocket port is taken.
#include "core/TakenPort.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  platform::PortHolder holder;
  const char* who;
};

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
                  ", so this Quintar serves no pages; it keeps running until it is stopped. Stop the other one, "
                  "or give this one another [Quintar] PORT in /srv/q/config.ini.\n");
  }
}

}  // namespace
