// CRobotInputSink: turns the robot pen manager's reports into code-119 messages to every
// page (kinds 1 resolution, 2 pen point, 3 status).
#pragma once

#include "pen/RobotInputCallback.h"

class CLive;

class CRobotInputSink : public IRobotInputCallback {
 public:
  explicit CRobotInputSink(CLive* live) : m_pLive(live) {}
  CRobotInputSink(const CRobotInputSink&) = delete;
  CRobotInputSink& operator=(const CRobotInputSink&) = delete;

  void OnStatus(int status) override;
  void OnResolution(int width, int height) override;
  void OnPoint(RobotPoint point) override;

 private:
  CLive* m_pLive;
};
