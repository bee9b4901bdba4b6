// The service's question to its user about a site's pages: the WebSocket library's
// ws_origin_question (registered before ws_run), asked in the desktop's dialog.
#pragma once

#include <cstdint>
#include <string>

#include "platform/DesktopQuestion.h"

// The dialog's words for `origin` (shown in full, in the title too) when its handshake waits
// at most `seconds` for the answer.
platform::DesktopQuestion OriginQuestionText(const std::string& origin, int seconds);

// ws_origin_question: shows the question and answers the library with ws_answer_origin.
void AskAboutOrigin(const char* origin, uint32_t question, int32_t seconds);
