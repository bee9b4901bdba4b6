// The robot pen manager's sink: what the manager reports, in the order of its operations.
#pragma once

#include "robotpen/RobotUsbWrapper.h"

class IRobotInputCallback {
 public:
  // 0: a refresh found no usable device; 4 to 10: a dongle state.
  virtual void OnStatus(int status) = 0;
  virtual void OnResolution(int width, int height) = 0;
  virtual void OnPoint(RobotPoint point) = 0;

 protected:
  // Never deleted through the interface; the service object owns the sink.
  ~IRobotInputCallback() = default;
};
