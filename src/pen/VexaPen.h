// Robot pen manager (placeholder until the pen bridge lands).
#pragma once

class IRobotInputCallback;

class CVexaPen {
 public:
  void SetSink(IRobotInputCallback* sink) { m_pSink = sink; }

 private:
  IRobotInputCallback* m_pSink = nullptr;
};
