// Turns robot pen events into code-119 messages (placeholder until the pen bridge lands).
#pragma once

class CLive;

class IRobotInputCallback {
 public:
  virtual void OnStatus(int status) = 0;
};

class CRobotInputSink : public IRobotInputCallback {
 public:
  explicit CRobotInputSink(CLive* live) : m_pLive(live) {}
  void OnStatus(int) override {}

 private:
  CLive* m_pLive;
};
