// The answer of a desktop question, given once whichever way the question ends (the user's
// button, its time running out, no desktop): both systems' DesktopQuestion.cpp.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/DesktopQuestion.h"

namespace platform {

class CAnswerOnce {
 public:
  explicit CAnswerOnce(std::function<void(QuestionAnswer)> done) : m_Done(std::move(done)) {}

  // From any thread; only the first call reaches `done`.
  void Give(QuestionAnswer answer) {
    std::function<void(QuestionAnswer)> done;
    {
      std::lock_guard lock(m_Lock);
      done = std::move(m_Done);
      m_Done = nullptr;
    }
    if (done) done(answer);
  }

 private:
  std::mutex m_Lock;
  std::function<void(QuestionAnswer)> m_Done;
};

using AnswerOnce = std::shared_ptr<CAnswerOnce>;

}  // namespace platform
