// A question to the user on the desktop with two answers, in the service's own small dialog,
// shown on the desktop thread (DesktopThread.h) beside whatever else it shows: the save
// dialog, other questions. The service's question about a site's pages is one.
#pragma once

#include <functional>
#include <string>

namespace platform {

struct DesktopQuestion {
  std::string title;    // the window's title
  std::string heading;  // the question itself
  std::string details;  // what each answer means
  std::string yes;      // the first answer's button ("Allow"), without a mnemonic mark
  std::string no;       // the second's ("Block"), the default: Return or a stray key press never says yes
};

enum class QuestionAnswer { Yes, No, Unanswered, NoDesktop };

// Shows `question` and returns at once. `done` is called once: with the user's answer, from
// the desktop thread; with Unanswered when the dialog was closed, or after `seconds`, when it
// closes itself; with NoDesktop, before this returns, when there is no desktop to ask on (no
// display; a locked session: Linux a screen saver that says it is active on the session bus,
// Windows the secure desktop or a service's window station; under Wine a program without an
// X display, which Wine gives windows nobody sees). The first call may wait for the desktop
// thread to start, a few seconds at most.
void AskOnDesktop(const DesktopQuestion& question, int seconds, std::function<void(QuestionAnswer)> done);

}  // namespace platform
