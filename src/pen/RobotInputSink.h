// CRobotInputSink: turns the robot pen manager's reports into code-119 messages to every
// page (kinds 1 resolution, 2 pen point, 3 status).
#pragma once

#include "pen/RobotInputCallback.h"

class IByteOrderSource;

class CRobotInputSink : public IRobotInputCallback {
 public:
  explicit CRobotInputSink(const IByteOrderSource* byteOrderSource)
      : m_pByteOrderSource(byteOrderSource) {}
  CRobotInputSink(const CRobotInputSink&) = delete;
  CRobotInputSink& operator=(const CRobotInputSink&) = delete;

  void OnStatus(int status) override;
  void OnResolution(int width, int height) override;
  void OnPoint(RobotPoint point) override;

 private:
  const IByteOrderSource* m_pByteOrderSource;
};
