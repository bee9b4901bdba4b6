#include "pen/RobotInputSink.h"

#include "core/Send.h"
#include "core/Wire.h"
#include "pen/PenMessage.h"

void CRobotInputSink::OnStatus(int status) {
  auto m = pen::NewPenMessage(10, m_pByteOrder->ByteOrder(), pen::kKindStatus);
  m[9] = static_cast<uint8_t>(status);
  SendToAll(m);
}

void CRobotInputSink::OnResolution(int width, int height) {
  const int order = m_pByteOrder->ByteOrder();
  auto m = pen::NewPenMessage(13, order, pen::kKindResolution);
  wire::PutU16(&m[9], static_cast<uint16_t>(width), order);
  wire::PutU16(&m[11], static_cast<uint16_t>(height), order);
  SendToAll(m);
}

void CRobotInputSink::OnPoint(RobotPoint point) {
  const int order = m_pByteOrder->ByteOrder();
  auto m = pen::NewPenMessage(17, order, pen::kKindPoint);
  wire::PutU16(&m[9], point.pressure, order);
  wire::PutU16(&m[11], point.x, order);
  wire::PutU16(&m[13], point.y, order);
  SendToAll(m);
}
