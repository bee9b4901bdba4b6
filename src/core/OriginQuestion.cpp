/*
 * Puts a site's waiting handshake to the user as a desktop dialog and hands the outcome back to
 * the WebSocket library, translated from the dialog's answer into a WS_ORIGIN code.
 */
#include "core/OriginQuestion.h"

#include "vantor/vantor.h"

platform::DesktopQuestion OriginQuestionText(const std::string& origin, int seconds) {
  platform::DesktopQuestion question;
  question.title = "Quintar: " + origin;
  question.heading = "Allow " + origin + " to use Quintar?";
  // With seconds = 30 the text ends "within 30 seconds it is refused for now."; AskAboutOrigin
  // passes the same number as the dialog's limit, so the two agree.
  question.details =
      "A page of " + origin +
      " asks to connect to Quintar on this computer. If you allow it, the pages of that site can use your pens, "
      "take the picture on your clipboard, and read and replace the files in Quintar's folder, the files other "
      "sites stored there included. Allow only a site you trust.\n\nYour answer is kept (in security.ini), so "
      "this site is not asked about again. Without an answer within " + std::to_string(seconds) +
      " seconds it is refused for now.";
  question.yes = "Allow";
  question.no = "Block";
  return question;
}

void AskAboutOrigin(const char* origin, uint32_t question, int32_t seconds) {
  // The callback copies the question number and keeps no reference to origin, so it can run after
  // this function returns.
  platform::AskOnDesktop(OriginQuestionText(origin, seconds), seconds, [question](platform::QuestionAnswer answer) {
    // Also the result for Unanswered, whose case changes nothing.
    int32_t code = WS_ORIGIN_UNANSWERED;
    switch (answer) {
      case platform::QuestionAnswer::Yes:
        code = WS_ORIGIN_ALLOW;
        break;
      case platform::QuestionAnswer::No:
        code = WS_ORIGIN_BLOCK;
        break;
      case platform::QuestionAnswer::NoDesktop:
        code = WS_ORIGIN_NO_DESKTOP;
        break;
      case platform::QuestionAnswer::Unanswered:
        break;
    }
    ws_answer_origin(question, code);
  });
}
